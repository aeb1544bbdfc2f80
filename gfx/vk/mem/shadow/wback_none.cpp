// GPU writes while no pool has a shadow: a pending write is only told to the early-read watch,
// and a completed one only stamps the pages.
#include "core/memory/mem_early.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/shadow/shadow_int.h"

SRange *snew, *spend;
int nsnew, csnew, nspend, cspend, n_want;
std::atomic<i32> n_mbase, want_new;
std::atomic<u64> s_part;
std::atomic<int> merge_mode;

void vk_mem_gpu_pending(u64 addr, u64 size) {
  // The early-read watch must know which submission writes the range, so that a fence wait that
  // ends early still waits for the bytes a read needs.
  if (size && mem_fence_early) mem_early_gpu_wrote(addr, size, vk_hooks.exec_recording_fence());
}
void vk_gpu_written(u64 addr, u64 size) { vk_gpu_written_stamp(addr, size); }
u64 vk_mem_wb_need_take(u64) { return 0; }
int vk_mem_gpu_may_write(u64, u64) { return 1; }
void spend_take(void) {}
void spend_take_locked(void) {}
void spend_remove(u64, u64) {}
void sdone_drain(void) {}
void wback_reset(void) {}
