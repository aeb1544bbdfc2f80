// The HDR menu pass's fixed objects and its pipeline for a swapchain format.
#include "gfx/present/hdrui/vk_hdr_ui_int.h"
#include "gfx/vk/device/vk_device.h"

#include "gfx/present/gfx_draw_pass.h"
#include "hdr_fullscreen_spv.h"
#include "hdr_ui_spv.h"

namespace {

}  // namespace

// Stops at the first failure and leaves what was already made in u, where vk_hdr_ui_release finds
// and destroys it.
int vk_hdr_ui_setup(HdrUiPass *u) {
  VkDevice d = vk_ctx()->device;
  u->push = (PFN_vkCmdPushDescriptorSetKHR)vkGetDeviceProcAddr(d, "vkCmdPushDescriptorSetKHR");
  if (!u->push) return 0;
  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  // Nearest filtering returns single texels, which is exact while the menu image and the picture
  // have the same size.
  si.magFilter = si.minFilter = VK_FILTER_NEAREST;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  if (vkCreateSampler(d, &si, nullptr, &u->sampler) != VK_SUCCESS) return 0;
  VkDescriptorSetLayoutBinding b{};
  b.binding = 0;
  b.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  b.descriptorCount = 1;
  b.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  VkDescriptorSetLayoutCreateInfo di{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  // Push descriptors are written straight into the command buffer, so the pass needs no descriptor
  // pool or per-frame sets.
  di.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  di.bindingCount = 1;
  di.pBindings = &b;
  if (vkCreateDescriptorSetLayout(d, &di, nullptr, &u->dsl) != VK_SUCCESS) return 0;
  // Sixteen bytes are the four floats that vk_hdr_ui_compose pushes; the two sizes must change
  // together.
  VkPushConstantRange pr{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
  VkPipelineLayoutCreateInfo li{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  li.setLayoutCount = 1;
  li.pSetLayouts = &u->dsl;
  li.pushConstantRangeCount = 1;
  li.pPushConstantRanges = &pr;
  return vkCreatePipelineLayout(d, &li, nullptr, &u->layout) == VK_SUCCESS;
}

VkPipeline vk_hdr_ui_pipeline(HdrUiPass *u, VkFormat fmt) {
  VkPipelineColorBlendAttachmentState ba{};
  ba.blendEnable = VK_TRUE;
  ba.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  ba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  ba.colorBlendOp = VK_BLEND_OP_ADD;
  ba.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  ba.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  ba.alphaBlendOp = VK_BLEND_OP_ADD;
  ba.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                      VK_COLOR_COMPONENT_A_BIT;
  return gfx_draw_pipeline(vk_ctx()->device, u->layout, hdr_fullscreen_spv, sizeof hdr_fullscreen_spv, hdr_ui_spv,
                           sizeof hdr_ui_spv, fmt, &ba);
}
