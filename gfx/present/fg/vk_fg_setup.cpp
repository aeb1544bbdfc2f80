// The objects the generator needs for its whole life: layouts, sampler, the six compute pipelines,
// command buffers and fences. Made once per device on first use.
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/diag/diag_png.h"
#include "core/hack/hack.h"
#include "fg_flow_spv.h"
#include "fg_luma_spv.h"
#include "fg_median_spv.h"
#include "fg_synth_spv.h"
#include "gfx/present/fg/vk_fg_int.h"
#include "gfx/present/sc/gfx_present.h"
#include "gfx/present/win/gfx_win.h"
#include "gfx/vk/device/vk_device.h"

// Defines the generator's shared state and builds its permanent Vulkan objects. fg_setup runs its
// checks first, then makes layouts, pipelines and command buffers in that order, since pipelines
// need g_fg.layout. Each step stores its handles in g_fg at once and leaves null where creation
// failed, so a release after a partial set-up destroys just what exists. The outcome is kept in
// tried and ok, and a failure is not retried until g_fg is cleared.
FgState g_fg;
VkImageView g_fg_mask;
FgSeams fg_seams;

// The values are positional and must follow the member order of FgSeams. The two null entries
// select the built-in behaviour: storage_ok() asks the physical device, and fg_images skips its
// memory check.
void fg_seams_reset(void) {
  fg_seams = FgSeams{vkGetDeviceProcAddr, turbo_speed, vk_present_refresh_hz, vk_present_ahead_max, diag_png_write,
                     nullptr, vkQueueSubmit, nullptr, 0};
}

namespace {

// So that the seams hold the real functions before any test or caller looks.
[[maybe_unused]] const int g_seams_set = (fg_seams_reset(), 0);

// Specialisation of the one flow shader: block size, half patch, search radius, prior, sample
// step, sub-pixel refinement, prior shift.
struct FlowShape {
  // The index in v is also the specialisation constant's id in the shader.
  i32 v[7];
};
// The block size matches the output grid of each level. For a width of 1920: 120 / 2 = 60 coarse
// vectors, 480 / 4 = 120 fine ones and 1920 / 16 = 120 full ones. Coarse has no prior because no
// level runs before it; fine has a prior shift of 1 because the coarse grid is half as large as
// its own.
constexpr FlowShape kCoarse = {{2, 4, 8, 0, 1, 0, 0}};
constexpr FlowShape kFine = {{4, 4, 3, 1, 1, 0, 1}};
constexpr FlowShape kFull = {{16, 4, 2, 1, 2, 1, 0}};

// Returns null on failure. A null shape builds the shader with its default constants.
VkPipeline pipeline(VkDevice d, const u32 *code, size_t bytes, const FlowShape *shape) {
  VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  mi.codeSize = bytes;
  mi.pCode = code;
  VkShaderModule m = VK_NULL_HANDLE;
  if (vkCreateShaderModule(d, &mi, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
  VkSpecializationMapEntry me[7];
  // Seven 4-byte values back to back: constant 6 sits at offset 24, and the whole block is 28
  // bytes.
  for (u32 i = 0; i < 7; ++i) me[i] = {i, i * 4, 4};
  // sizeof does not evaluate shape, so this holds for a null shape too.
  VkSpecializationInfo si{7, me, sizeof shape->v, shape ? shape->v : nullptr};
  VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = m;
  ci.stage.pName = "main";
  ci.stage.pSpecializationInfo = shape ? &si : nullptr;
  ci.layout = g_fg.layout;
  VkPipeline p = VK_NULL_HANDLE;
  if (vkCreateComputePipelines(d, VK_NULL_HANDLE, 1, &ci, nullptr, &p) != VK_SUCCESS) p = VK_NULL_HANDLE;
  // A pipeline does not need its shader module once it is created.
  vkDestroyShaderModule(d, m, nullptr);
  return p;
}

int layouts(VkDevice d) {
  VkDescriptorSetLayoutBinding b[5]{};
  for (u32 i = 0; i < 5; ++i) {
    b[i].binding = i;
    b[i].descriptorType = i == 3 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    b[i].descriptorCount = 1;
    b[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  }
  VkDescriptorSetLayoutCreateInfo di{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  // Lets pass push its descriptors straight into the command buffer, so no descriptor pool or set
  // has to be kept per slot.
  di.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  di.bindingCount = 5;
  di.pBindings = b;
  if (vkCreateDescriptorSetLayout(d, &di, nullptr, &g_fg.dsl) != VK_SUCCESS) {
    // The handle is not reliable after a failed call, and the release code tests it against null.
    g_fg.dsl = VK_NULL_HANDLE;
    return 0;
  }
  // 16 bytes, the size of the Push union that pass sends.
  const VkPushConstantRange pr{VK_SHADER_STAGE_COMPUTE_BIT, 0, 16};
  VkPipelineLayoutCreateInfo li{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  li.setLayoutCount = 1;
  li.pSetLayouts = &g_fg.dsl;
  li.pushConstantRangeCount = 1;
  li.pPushConstantRanges = &pr;
  if (vkCreatePipelineLayout(d, &li, nullptr, &g_fg.layout) != VK_SUCCESS) {
    g_fg.layout = VK_NULL_HANDLE;
    return 0;
  }
  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = si.minFilter = VK_FILTER_LINEAR;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  // Samples beyond the border repeat the edge pixel, which matters for vectors that point outside
  // the picture.
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  if (vkCreateSampler(d, &si, nullptr, &g_fg.sampler) != VK_SUCCESS) {
    g_fg.sampler = VK_NULL_HANDLE;
    return 0;
  }
  return 1;
}

// Tries all six even if one fails; those that were made stay in g_fg for release.
int pipelines(VkDevice d) {
  g_fg.luma = pipeline(d, fg_luma_spv, sizeof fg_luma_spv, nullptr);
  g_fg.coarse = pipeline(d, fg_flow_spv, sizeof fg_flow_spv, &kCoarse);
  g_fg.fine = pipeline(d, fg_flow_spv, sizeof fg_flow_spv, &kFine);
  g_fg.full = pipeline(d, fg_flow_spv, sizeof fg_flow_spv, &kFull);
  g_fg.median = pipeline(d, fg_median_spv, sizeof fg_median_spv, nullptr);
  g_fg.synth = pipeline(d, fg_synth_spv, sizeof fg_synth_spv, nullptr);
  return g_fg.luma && g_fg.coarse && g_fg.fine && g_fg.full && g_fg.median && g_fg.synth;
}

int storage_ok(VkCtx *c, VkFormat f) {
  if (fg_seams.storage_ok) return fg_seams.storage_ok(f);
  VkFormatProperties p{};
  vkGetPhysicalDeviceFormatProperties(c->phys, f, &p);
  // Images are created with optimal tiling, so the linear tiling features do not count.
  return (p.optimalTilingFeatures & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) != 0;
}

int buffers(VkDevice d, u32 family) {
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Needed because vk_fg_frame resets one slot's command buffer at a time.
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pi.queueFamilyIndex = family;
  if (vkCreateCommandPool(d, &pi, nullptr, &g_fg.pool) != VK_SUCCESS) {
    g_fg.pool = VK_NULL_HANDLE;
    return 0;
  }
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = g_fg.pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = kFgSlots;
  if (vkAllocateCommandBuffers(d, &ai, g_fg.cb) != VK_SUCCESS) {
    memset(g_fg.cb, 0, sizeof g_fg.cb);
    return 0;
  }
  VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  // Fences start signalled because vk_fg_frame waits on a slot before its first submission;
  // otherwise that wait would run into its timeout.
  fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  for (VkFence &f : g_fg.fence)
    if (vkCreateFence(d, &fi, nullptr, &f) != VK_SUCCESS) {
      f = VK_NULL_HANDLE;
      return 0;
    }
  return 1;
}

}  // namespace

int fg_setup(void) {
  if (g_fg.tried) return g_fg.ok;
  // Set before any check, so that a failure is logged once and not for each picture.
  g_fg.tried = 1;
  VkCtx *c = vk_ctx();
  if (!c) return 0;
  g_fg.push = (PFN_vkCmdPushDescriptorSetKHR)fg_seams.proc(c->device, "vkCmdPushDescriptorSetKHR");
  if (!g_fg.push) {
    rt_log("vk: frame generation off: no VK_KHR_push_descriptor");
    return 0;
  }
  // The luma and flow formats are optional as storage images in Vulkan; the RGBA8 format of the
  // made pictures is guaranteed.
  for (VkFormat f : {VK_FORMAT_R16_SFLOAT, VK_FORMAT_R16G16_SFLOAT})
    if (!storage_ok(c, f)) {
      rt_log("vk: frame generation off: no storage images of format %d on this GPU", (int)f);
      return 0;
    }
  if (!layouts(c->device) || !pipelines(c->device)) {
    rt_log("vk: frame generation off: its pipelines could not be created");
    return 0;
  }
  if (!buffers(c->device, c->gfx_family)) return 0;
  // atof turns text that is no number into 0.
  g_fg.lambda = (float)atof(cfg_value("KZV_FG_LAMBDA"));
  g_fg.bias = (float)atof(cfg_value("KZV_FG_BIAS"));
  // About 60 pictures a second, a starting value until real intervals are measured.
  g_fg.clock.interval = 16666666;
  // Set last, so ok means that every object above exists.
  g_fg.ok = 1;
  return 1;
}
