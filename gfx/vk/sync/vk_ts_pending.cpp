// Stand-in until GPU timestamps land: never timed. Replaced by vk_ts*.cpp.
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/sync/vk_ts.h"

void vk_ts_start(VkCtx *) {}
int vk_ts_open(VkCommandBuffer) { return -1; }
void vk_ts_close(VkCommandBuffer, int, u64) {}
void vk_ts_begin(VkCommandBuffer) {}
void vk_ts_end(VkCommandBuffer, u64) {}
int vk_ts_pending(void) { return 0; }
void vk_ts_drop(void) {}
void gpu_stats(PerfGpu *out) { *out = PerfGpu{}; }
void vk_ts_shutdown(VkCtx *) {}
