// Noting a GPU write while the submission that makes it is recorded.
#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/shadow/wback_int.h"
#include "platform/plat_clock.h"

std::atomic<int> merge_mode;
std::atomic<void (*)(void)> wb_note_test;

namespace {

PlatOnce merge_once;

void merge_read(void *) {
  int m = rt_knob("SHADOW_MERGE", "1");
  if (m < 0 || m > 2) m = 1;
  static const char *const how[] = {"off", "on", "in the B blocks"};
  rt_log("mem: shadow merged by bytes %s (KZV_SHADOW_MERGE)", how[m]);
  merge_mode.store(m);
}

// The shadowed pool that holds [lo, hi), or null.
PoolRec *shadowed_pool(u64 lo, u64 hi) REQUIRES_SHARED(vk_pool_lock) {
  const pidx_ent *e = pool_lookup(lo, hi);
  PoolRec *r = e ? static_cast<PoolRec *>(e->buf) : nullptr;
  return r && r->smap ? r : nullptr;
}

}  // namespace

int wb_merge_mode(void) {
  plat_once(&merge_once, merge_read, nullptr);
  return merge_mode.load();
}

void vk_mem_gpu_pending(u64 addr, u64 size) {
  // The early-read watch must know which submission writes the range, so that a read made before
  // the GPU finished can wait for the bytes it needs.
  const u64 f = vk_hooks.exec_recording_fence();
  mem_early_gpu_wrote(addr, size, f);
  if (size == 0 || !shadow_on || addr + size < addr) return;
  const u64 hi = addr + size;
  // The diagnosis level is read at the first noted write; from level 2 the write keeps a copy of
  // the shadow's bytes as recorded.
  u8 *diag = lost_level() >= 2 ? lost_base(addr, size) : nullptr;
  const int merging = shadow_mode_now(wb_merge_mode());

  // The pool is remembered even when the write is not merged: its completion writes back into
  // this pool and no other. The index lock stays held until the entry is in snew: finalising the
  // pool takes it exclusively before its shadow is forgotten, and forgetting clears the pool of
  // every entry it finds, so an entry appended after that would name a destroyed record.
  plat_mutex_lock_shared(&vk_pool_lock);
  PoolRec *pool = shadowed_pool(addr, hi);
  const u8 merge = pool && merging;
  if (merge) wb_order_note(addr, hi, f);
  if (auto fn = wb_note_test.load()) fn();

  SRange e{};
  e.lo = addr;
  e.hi = hi;
  e.fence = f;
  e.pool = pool;
  e.base = diag;
  e.merge = merge;
  e.tnote = plat_now_ns();
  plat_mutex_lock(&touch_lock);
  e.part = s_part.load();
  wb_grow(reinterpret_cast<void **>(&snew), &csnew, nsnew + 1, sizeof(SRange));
  snew[nsnew++] = e;
  if (merge && shadow_mode_now(early_mode.load()) && want_new.load() == 0) {
    want_new.store(1);
    plat_cond_broadcast(&touch_cv);
  }
  plat_mutex_unlock(&touch_lock);
  plat_mutex_unlock_shared(&vk_pool_lock);
}
