// One memory barrier between two kinds of work on a command buffer.
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"

void barrier(VkCommandBuffer cb, VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access,
             VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access) {
  rc_memory_barrier(cb, src_stage, src_access, dst_stage, dst_access);
}
