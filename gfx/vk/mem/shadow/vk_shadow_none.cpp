// Every CPU-visible pool is imported host memory: the GPU reads and writes guest memory itself,
// so there is nothing to sync or capture, and a completed GPU write only needs its pages stamped
// for the consumers of the write-watch generations.
#include "core/memory/mem_early.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/shadow/vk_shadow.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"

int vk_mem_shadow_on(void) { return 0; }
void vk_mem_shadow_sync(u64) {}
void vk_mem_shadow_capture(u64) {}

void vk_mem_gpu_pending(u64 addr, u64 size) {
  // The early-read watch must know which submission writes the range, so that a fence wait that
  // ends early still waits for the bytes a read needs.
  if (size && mem_fence_early) mem_early_gpu_wrote(addr, size, vk_hooks.exec_recording_fence());
}

void vk_gpu_written(u64 addr, u64 size) { vk_gpu_written_stamp(addr, size); }

int shadow_pool(VkCtx *, PoolRec *, u64, u64) { return 0; }
void shadow_forget(PoolRec *) {}
void shadow_reset(VkCtx *) {}
void shadow_touch(PoolRec *) {}
void race_note(PoolRec *, u64, u64) {}
int race_notes_on(void) { return 0; }
void shadow_log(u64) {}
void shadow_live(i64 *n, i64 *bytes) {
  *n = 0;
  *bytes = 0;
}
