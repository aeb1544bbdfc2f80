/*
 * Builds the Vulkan objects a compute pass needs before it can be recorded. The layouts come
 * first, since the pipeline is created against the pipeline layout, and one layout can serve
 * several shaders. The caller owns every handle returned, including those left by a call that
 * failed halfway.
 */
#include "gfx/present/gfx_compute_pass.h"

bool gfx_compute_layouts(VkDevice d, u32 push_bytes, VkDescriptorSetLayout *dsl, VkPipelineLayout *layout) {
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
  // With this flag descriptors are pushed while recording, and sets of this layout cannot be
  // allocated from a pool.
  di.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  di.bindingCount = 2;
  di.pBindings = b;
  if (vkCreateDescriptorSetLayout(d, &di, nullptr, dsl) != VK_SUCCESS) {
    *dsl = VK_NULL_HANDLE;
    return false;
  }
  const VkPushConstantRange pr{VK_SHADER_STAGE_COMPUTE_BIT, 0, push_bytes};
  VkPipelineLayoutCreateInfo li{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  li.setLayoutCount = 1;
  li.pSetLayouts = dsl;
  li.pushConstantRangeCount = 1;
  li.pPushConstantRanges = &pr;
  if (vkCreatePipelineLayout(d, &li, nullptr, layout) != VK_SUCCESS) {
    *layout = VK_NULL_HANDLE;
    // The set layout made above stays in *dsl for the caller to destroy.
    return false;
  }
  return true;
}

VkPipeline gfx_compute_pipeline(VkDevice d, VkPipelineLayout layout, const u32 *code, size_t bytes) {
  VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  mi.codeSize = bytes;
  mi.pCode = code;
  VkShaderModule m = VK_NULL_HANDLE;
  if (vkCreateShaderModule(d, &mi, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
  VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = m;
  ci.stage.pName = "main";
  ci.layout = layout;
  VkPipeline p = VK_NULL_HANDLE;
  if (vkCreateComputePipelines(d, VK_NULL_HANDLE, 1, &ci, nullptr, &p) != VK_SUCCESS) p = VK_NULL_HANDLE;
  // A pipeline does not need its shader module once creation has returned, so the module goes on
  // success and failure alike.
  vkDestroyShaderModule(d, m, nullptr);
  return p;
}
