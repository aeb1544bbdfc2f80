// The list of pools under submit capture: joining after a sync, the split of a sync's pools,
// forgetting a destroyed pool, the capture line and the reset at shutdown.
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/capture/cap_int.h"

PlatMutex cap_lock;
PlatMutex cap_take_lock;
CapState cap;
std::atomic<int> nlist_v;
std::atomic<int> cap_active;
std::atomic<int> cap_mode{-1};
CapQueryFn cap_query = shadow_query_pools;

void cap_grow(void **array, int *capacity, int need, size_t size) {
  if (need <= *capacity) return;
  const int n = need * 2;
  void *p = realloc(*array, (size_t)n * size);
  if (!p) rt_fatal("vk: out of memory (shadow capture)");
  *array = p;
  *capacity = n;
}

void cap_unlist(int i) {
  cap.list[i]->cap_on = 0;
  cap.list[i] = cap.list[--cap.nlist];
  nlist_v.store(cap.nlist, std::memory_order_relaxed);
}

void cap_pack_free(CapPack *p) {
  for (int i = 0; i < p->nruns; i++) free(p->runs[i].data);
  free(p->runs);
  p->runs = nullptr;
  p->nruns = 0;
}

int cap_split(PoolRec **rs, int n) {
  if (nlist_v.load(std::memory_order_relaxed) == 0) return n;
  // Stable: the pools not under capture keep their order at the front, the others follow.
  PoolRec *stack[64];
  PoolRec **later = n <= 64 ? stack : (PoolRec **)malloc(sizeof(PoolRec *) * (size_t)n);
  if (!later) rt_fatal("vk: out of memory (shadow capture)");
  int len = 0, nl = 0;
  plat_mutex_lock(&cap_lock);
  for (int i = 0; i < n; i++) {
    if (rs[i]->cap_on) later[nl++] = rs[i];
    else rs[len++] = rs[i];
  }
  plat_mutex_unlock(&cap_lock);
  for (int i = 0; i < nl; i++) rs[len + i] = later[i];
  if (later != stack) free(later);
  return len;
}

void cap_activate(PoolRec **rs, int n) {
  if (!cap_active.load(std::memory_order_relaxed) || n <= 0) return;
  plat_mutex_lock(&cap_lock);
  cap_grow((void **)&cap.list, &cap.clist, cap.nlist + n, sizeof(PoolRec *));
  for (int i = 0; i < n; i++) {
    PoolRec *r = rs[i];
    if (r->cap_on) continue;
    r->cap_on = 1;
    r->cap_from = ~0ull;
    // The sync that lists it has just copied the CPU's writes up to sgen.
    r->cgen = r->sgen;
    cap.list[cap.nlist++] = r;
  }
  nlist_v.store(cap.nlist, std::memory_order_relaxed);
  plat_mutex_unlock(&cap_lock);
}

void cap_forget(PoolRec *r) {
  plat_mutex_lock(&cap_take_lock);
  plat_mutex_lock(&cap_lock);
  for (int i = 0; i < cap.nlist; i++)
    if (cap.list[i] == r) {
      cap_unlist(i);
      break;
    }
  // Its copies are freed when their packs are applied.
  for (int k = 0; k < cap.npacks; k++)
    for (int i = 0; i < cap.packs[k].nruns; i++)
      if (cap.packs[k].runs[i].pool == r) cap.packs[k].runs[i].pool = nullptr;
  plat_mutex_unlock(&cap_lock);
  plat_mutex_unlock(&cap_take_lock);
}

void cap_line(void) {
  constexpr double kMiB = 1024.0 * 1024.0;
  rt_log("mem: submit captures since the last line: %llu submits, %.1f pools each, %.1f MiB captured, %.1f MiB "
         "applied, %.2f ms on the game thread, %d pools listed, %llu dropped, %d captures pending",
         (unsigned long long)cap.c_subs, cap.c_subs ? (double)cap.c_pools / (double)cap.c_subs : 0.0,
         (double)cap.c_bytes / kMiB, (double)cap.c_applied / kMiB, (double)cap.c_ns / 1e6, cap.nlist,
         (unsigned long long)cap.c_dropped, cap.npacks);
  cap.c_subs = cap.c_pools = cap.c_bytes = cap.c_applied = cap.c_ns = cap.c_dropped = 0;
}

void cap_log(void) {
  if (cap_mode.load(std::memory_order_relaxed) <= 0) return;
  plat_mutex_lock(&cap_lock);
  cap_line();
  plat_mutex_unlock(&cap_lock);
}

void cap_reset(void) {
  plat_mutex_lock(&cap_lock);
  // The records may be gone already: the list is dropped without touching them.
  for (int k = 0; k < cap.npacks; k++) cap_pack_free(&cap.packs[k]);
  free(cap.packs);
  free(cap.list);
  cap = CapState{};
  nlist_v.store(0);
  cap_active.store(0);
  plat_mutex_unlock(&cap_lock);
}

void cap_test_reread(void) { cap_mode.store(-1); }
