// The shared state of sparse residency, its settings, and the small helpers every file uses.
#include <cstdlib>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/tex/sparse/sparse_int.h"

// Keeps one shared state object, its lock and a live count, and reaches the device through a
// replaceable sink table. Settings are read on first use and cached in atomics until
// sp_settings_forget clears them. The two semaphores are likewise made on first request and kept
// in the state. sp_find, sp_grow and the semaphore getters take no lock, while vk_sparse_is and
// vk_sparse_stats take sp_lock around their reads.
PlatMutex sp_lock;
SpState sp;
std::atomic<i64> sp_live;
const SparseSink *sp_sink = &sp_vk_sink;

namespace {

// -1 stands for not read yet; the readers must give zero or more for their answer to be cached.
std::atomic<int> s_images{-1}, s_order{-1}, s_no_buffer{-1}, s_merge{-1};

// The leading integer of a setting, def when it is unset or empty.
int leading(const char *key, int def) {
  const char *v = cfg_get(key);
  if (!v || !*v) return def;
  return atoi(v);
}

// Two threads may both find -1 and read the setting; each stores what it read, so relaxed order is
// enough and no lock is needed.
int once(std::atomic<int> *cached, int (*read)(void)) {
  int v = cached->load(std::memory_order_relaxed);
  if (v < 0) {
    v = read();
    cached->store(v, std::memory_order_relaxed);
  }
  return v;
}

}  // namespace

int sp_images_on(void) {
  return once(&s_images, [] { return leading("KZV_SPARSE_IMAGES", 1) != 0 ? 1 : 0; });
}
int sp_order_on(void) {
  return once(&s_order, [] { return leading("KZV_SPARSE_ORDER", 1) != 0 ? 1 : 0; });
}
int sp_no_buffer(void) {
  return once(&s_no_buffer, [] { return leading("KZV_SPARSE_NO_BUFFER", 0) != 0 ? 1 : 0; });
}
int sp_merge_on(void) {
  const int m = once(&s_merge, [] { return rt_knob("SPARSE_MERGE", "1"); });
  // The cache holds the mode, not the answer: with 2, rt_ab() is asked again on every call.
  return m == 2 ? rt_ab() : m;
}

void sp_settings_forget(void) {
  s_images = s_order = s_no_buffer = s_merge = -1;
  sp_budget_forget();
}

void sp_grow(void **arr, int *cap, int need, size_t size, const char *what) {
  if (need <= *cap) return;
  // Doubles from 256, so a need of 1000 on an empty array gives 256, 512, then 1024. The added
  // elements are not zeroed.
  int c = *cap ? *cap : 256;
  while (c < need) c *= 2;
  void *p = realloc(*arr, (size_t)c * size);
  if (!p) rt_fatal("vk: out of memory (%s)", what);
  *arr = p;
  *cap = c;
}

void sp_maps_ready(void) {
  // A key length of 0 marks a map not set up yet, so repeated calls leave a filled map alone.
  if (!sp.slots.klen) qgx_hm_init(&sp.slots, sizeof(SlotKey));
  if (!sp.cap_pending.klen) qgx_hm_init(&sp.cap_pending, sizeof(SlotKey));
}

SparseImg *sp_find(VkImage image) {
  for (SparseImg *si = sp.images; si; si = si->next)
    if (si->img == image) return si;
  return nullptr;
}

VkSemaphore sp_order_sem(void) {
  if (!sp.order_tl) {
    sp.order_tl = sp_sink->semaphore(1);
    if (!sp.order_tl) rt_fatal("vk: sparse order semaphore");
  }
  return sp.order_tl;
}

VkSemaphore sp_bind_sem(void) {
  if (!sp.bind_sem) {
    sp.bind_sem = sp_sink->semaphore(0);
    if (!sp.bind_sem) rt_fatal("vk: sparse bind semaphore");
  }
  return sp.bind_sem;
}

int vk_sparse_is(VkImage image) {
  // With no live sparse image the answer comes without taking the lock.
  if (!image || sp_live.load(std::memory_order_acquire) == 0) return 0;
  plat_mutex_lock(&sp_lock);
  const int is = sp_find(image) != nullptr;
  plat_mutex_unlock(&sp_lock);
  return is;
}

void vk_sparse_stats(VkSparseStats *out) {
  plat_mutex_lock(&sp_lock);
  *out = VkSparseStats{sp.n_images, sp.n_slots,  sp.n_blocks, sp.n_over,    sp.n_failed, sp.n_host_blocks,
                       sp.n_binds,  sp.ncalls,   sp.n_written, sp.n_tail_writes, sp.sparse_va, sp.bind_ns};
  plat_mutex_unlock(&sp_lock);
}

void sparse_test_sink(const SparseSink *sink) {
  // Null brings back the device's sink. Settings are forgotten too, so the next use reads them
  // afresh.
  sp_sink = sink ? sink : &sp_vk_sink;
  sp_settings_forget();
}
