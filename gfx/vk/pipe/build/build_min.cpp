// Stand-in until pipeline creation lands: nothing is built.
#include "gfx/vk/pipe/reg/pipe_int.h"

// Answers creation calls with failure or nothing: pipelines and modules come back null, offsets
// are zero, and statistics, stalls and the subgroup pin have no effect.
VkPipeline create_graphics(const VkPipeState *, const GKey *, Layout *, int) { return VK_NULL_HANDLE; }
int mesh_offsets(const VkPipeState *, int *mesh_off) {
  *mesh_off = 0;
  return 0;
}
void pin_subgroup32(VkPipelineShaderStageCreateInfo *, VkPipelineShaderStageRequiredSubgroupSizeCreateInfo *,
                    const u32 *, size_t) {}
void log_stats(VkPipeline, const VkPipeState *) {}
void pipe_test_stall(const GfxShader *, const GfxShader *) {}
VkShaderModule make_module(const u32 *, size_t) { return VK_NULL_HANDLE; }
VkPipeline vk_pipeline_compute_first(GfxShader *, u32, const VkPipeInfo **info) {
  // The info pointer is optional; when given it is cleared so that no stale value remains.
  if (info) *info = nullptr;
  return VK_NULL_HANDLE;
}
VkPipeline vk_pipeline_compute(GfxShader *cs, const VkPipeInfo **info) { return vk_pipeline_compute_first(cs, 0, info); }
