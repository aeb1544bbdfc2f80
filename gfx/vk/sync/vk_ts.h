// GPU timestamps around every part sent, summed as busy time without counting overlaps twice.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

struct VkCtx;
struct PerfGpu;

void vk_ts_start(VkCtx *ctx);
// A pair opened in cb (reset + top-of-pipe stamp), or -1 when timing is off or no pair is free.
int vk_ts_open(VkCommandBuffer cb);
// Writes the end stamp and reads the pair once the timeline reaches fence; nothing for -1.
void vk_ts_close(VkCommandBuffer cb, int pair, u64 fence);
// The pair of the command buffer being recorded (one recording at a time).
void vk_ts_begin(VkCommandBuffer cb);
void vk_ts_end(VkCommandBuffer cb, u64 fence);
int vk_ts_pending(void);
void vk_ts_drop(void);
// The statistics hub's GPU provider.
void gpu_stats(PerfGpu *out);
void vk_ts_shutdown(VkCtx *ctx);
