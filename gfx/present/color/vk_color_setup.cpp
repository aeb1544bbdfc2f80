// The colour pass's pipeline: push descriptors for the source and the output, 32 bytes of push
// constants, the compute shader.
#include <cstddef>

#include "core/base/host.h"
#include "gfx/present/color/vk_color_int.h"
#include "gfx/present/gfx_compute_pass.h"
#include "gfx/vk/device/vk_device.h"

#include "color_grade_spv.h"

int vk_color_setup(ColorPass *c) {
  VkCtx *ctx = vk_ctx();
  VkDevice d = ctx->device;
  c->push = (PFN_vkCmdPushDescriptorSetKHR)vkGetDeviceProcAddr(d, "vkCmdPushDescriptorSetKHR");
  if (!c->push) return 0;
  if (!gfx_compute_layouts(d, 32, &c->dsl, &c->layout)) return 0;
  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = si.minFilter = VK_FILTER_NEAREST;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  if (vkCreateSampler(d, &si, nullptr, &c->sampler) != VK_SUCCESS) return 0;
  c->pipe = gfx_compute_pipeline(d, c->layout, color_grade_spv, sizeof color_grade_spv);
  return c->pipe != VK_NULL_HANDLE;
}
