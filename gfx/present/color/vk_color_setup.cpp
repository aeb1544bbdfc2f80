// The colour pass's pipeline: push descriptors for the source and the output, 32 bytes of push
// constants, the compute shader.
#include <cstddef>

#include "core/base/host.h"
#include "gfx/present/color/vk_color_int.h"
#include "gfx/vk/device/vk_device.h"

#include "color_grade_spv.h"

int vk_color_setup(ColorPass *c) {
  VkCtx *ctx = vk_ctx();
  VkDevice d = ctx->device;
  c->push = (PFN_vkCmdPushDescriptorSetKHR)vkGetDeviceProcAddr(d, "vkCmdPushDescriptorSetKHR");
  if (!c->push) return 0;
  VkDescriptorSetLayoutBinding b[2]{};
  b[0].binding = 0;
  b[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  b[0].descriptorCount = 1;
  b[0].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  b[1].binding = 1;
  b[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  b[1].descriptorCount = 1;
  b[1].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  VkDescriptorSetLayoutCreateInfo di{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  di.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  di.bindingCount = 2;
  di.pBindings = b;
  if (vkCreateDescriptorSetLayout(d, &di, nullptr, &c->dsl) != VK_SUCCESS) return 0;
  VkPushConstantRange pr{VK_SHADER_STAGE_COMPUTE_BIT, 0, 32};
  VkPipelineLayoutCreateInfo li{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  li.setLayoutCount = 1;
  li.pSetLayouts = &c->dsl;
  li.pushConstantRangeCount = 1;
  li.pPushConstantRanges = &pr;
  if (vkCreatePipelineLayout(d, &li, nullptr, &c->layout) != VK_SUCCESS) return 0;
  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = si.minFilter = VK_FILTER_NEAREST;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  if (vkCreateSampler(d, &si, nullptr, &c->sampler) != VK_SUCCESS) return 0;
  VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  mi.codeSize = sizeof color_grade_spv;
  mi.pCode = color_grade_spv;
  VkShaderModule mod = VK_NULL_HANDLE;
  if (vkCreateShaderModule(d, &mi, nullptr, &mod) != VK_SUCCESS) return 0;
  VkComputePipelineCreateInfo pi{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  pi.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  pi.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  pi.stage.module = mod;
  pi.stage.pName = "main";
  pi.layout = c->layout;
  const VkResult r = vkCreateComputePipelines(d, VK_NULL_HANDLE, 1, &pi, nullptr, &c->pipe);
  vkDestroyShaderModule(d, mod, nullptr);
  return r == VK_SUCCESS;
}
