// Stand-in until the generations land: nothing is tracked.
#include "gfx/vk/mem/wgen/vk_wgen.h"

PlatMutex gen_lock;
u32 ww_ep = 1;
u64 ww_bytes;
int ww_peek;
int freeze_idle;
namespace {
u64 gen_now;
}

// Notices are dropped here, so unlike a tracking build's lock there are no deferred stamps to
// drain.
void gen_lock_x(void) { plat_mutex_lock(&gen_lock); }
void gen_lock_s(void) { plat_mutex_lock_shared(&gen_lock); }
void vk_guest_written(u64, u64) {}
void vk_gpu_written_stamp(u64, u64) {}
u64 *gen_slot(u64, int) { return nullptr; }
u64 *gen_cpu_slot(u64) { return nullptr; }
// Answers untracked for every range, even an empty one, and hands back the caller's own generation
// so that it does not move.
int vk_mem_changed(u64, u64, u64 since, u64 *now) {
  *now = since;
  return -1;
}
int vk_mem_changed_snap(u64, u64, u64 since, u32, u64 *now) {
  *now = since;
  return -1;
}
u64 snap_regions(u64, u64, u32) { return 0; }
int query_stamp(u64, u64, u64) { return 0; }
int freeze_pass(void) { return 0; }
u64 gen_now_get(void) { return gen_now; }
// Still counts up, so each call gets a new generation although no page is stamped with it.
u64 gen_next(void) { return ++gen_now; }
u64 reg_max_get(u64) { return 0; }
u32 snap_at_get(u64) { return 0; }
int snap_untracked_get(u64) { return 1; }
void vk_mem_snap_stats(u64 *a, u64 *b, u64 *c) { *a = *b = *c = 0; }
void ww_log(u64) {}
void gen_reset(void) {}
