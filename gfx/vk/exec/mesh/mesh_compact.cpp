// The compaction pipeline of task/mesh draws as compute: made once from the embedded module.
#include <cstdint>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/mesh/mesh_int.h"
#include "platform/plat_thread.h"

#include "mesh_compact_spv.h"  // generated: const uint32_t mesh_compact_spv[]

namespace {

PlatMutex make_lock;
// Set before the first attempt, so a failed creation is not retried at every draw; only
// vk_mesh_cs_shutdown clears it.
int made GUARDED_BY(make_lock);
VkPipeline compact_pipe GUARDED_BY(make_lock);
VkPipelineLayout compact_layout GUARDED_BY(make_lock);

void compact_make(VkDevice dev) REQUIRES(make_lock) {
  // The 32 bytes must cover CompactPush in mesh_draw.cpp. The layout has no descriptor sets: the
  // pass is given its buffers as addresses in these constants.
  VkPushConstantRange pr{VK_SHADER_STAGE_COMPUTE_BIT, 0, 32};
  VkPipelineLayoutCreateInfo li{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  li.pushConstantRangeCount = 1;
  li.pPushConstantRanges = &pr;
  VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  mi.codeSize = sizeof mesh_compact_spv;
  mi.pCode = mesh_compact_spv;
  VkShaderModule mod = VK_NULL_HANDLE;
  if (vkCreatePipelineLayout(dev, &li, nullptr, &compact_layout) != VK_SUCCESS) compact_layout = VK_NULL_HANDLE;
  if (compact_layout && vkCreateShaderModule(dev, &mi, nullptr, &mod) == VK_SUCCESS) {
    VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = mod;
    ci.stage.pName = "main";
    ci.layout = compact_layout;
    if (vkCreateComputePipelines(dev, VK_NULL_HANDLE, 1, &ci, nullptr, &compact_pipe) != VK_SUCCESS) compact_pipe = VK_NULL_HANDLE;
    // A pipeline does not need its shader module after creation, so the module goes whether or not
    // that succeeded.
    vkDestroyShaderModule(dev, mod, nullptr);
  }
  if (!compact_pipe) rt_log("vk: task/mesh compaction pipeline not made");
}

}  // namespace

// Returns null when creation failed, and the caller then skips the draw. Without a device made
// stays 0, so a later call can still create the pipeline. The lock keeps two recording threads
// from creating it twice.
VkPipeline vk_mesh_cs_compact_pipeline(VkPipelineLayout *out) {
  VkCtx *c = vk_ctx();
  plat_mutex_lock(&make_lock);
  if (!made && c) {
    made = 1;
    compact_make(c->device);
  }
  VkPipeline p = compact_pipe;
  *out = compact_layout;
  plat_mutex_unlock(&make_lock);
  return p;
}

// The GPU must have finished with the pipeline by now. Clearing made lets the next request build
// it again.
void vk_mesh_cs_shutdown(void) {
  mesh_scratch_shutdown();
  VkCtx *c = vk_ctx();
  plat_mutex_lock(&make_lock);
  if (c && compact_pipe) vkDestroyPipeline(c->device, compact_pipe, nullptr);
  if (c && compact_layout) vkDestroyPipelineLayout(c->device, compact_layout, nullptr);
  compact_pipe = VK_NULL_HANDLE;
  compact_layout = VK_NULL_HANDLE;
  made = 0;
  plat_mutex_unlock(&make_lock);
}
