// Stand-in until the recorder lands: nothing is ever owned, every command is a direct call.
// Replaced by rec*.cpp.
#include "gfx/vk/rec/vk_rec.h"

void rec_begin(VkCommandBuffer) {}
void rec_end(void) {}
void rec_drain(void) {}
void rec_fallback(void) {}
int rec_owned(VkCommandBuffer) { return 0; }
void rec_stats_log(void) {}
const char *rec_op_name(u32) { return "?"; }
void rc_vkCmdBindPipeline(VkCommandBuffer cb, VkPipelineBindPoint bp, VkPipeline p) { vkCmdBindPipeline(cb, bp, p); }
void rc_vkCmdResetQueryPool(VkCommandBuffer cb, VkQueryPool pool, u32 first, u32 n) {
  vkCmdResetQueryPool(cb, pool, first, n);
}
void rc_vkCmdWriteTimestamp(VkCommandBuffer cb, VkPipelineStageFlagBits stage, VkQueryPool pool, u32 q) {
  vkCmdWriteTimestamp(cb, stage, pool, q);
}
void rc_vkCmdWriteTimestamp2(VkCommandBuffer cb, VkPipelineStageFlags2 stages, VkQueryPool pool, u32 q) {
  vkCmdWriteTimestamp2(cb, stages, pool, q);
}
