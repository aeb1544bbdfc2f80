// The objects FSR needs for its whole life: layouts, sampler and the two compute pipelines.
#include <cstring>

#include "core/base/host.h"
#include "fsr_easu_spv.h"
#include "fsr_rcas_spv.h"
#include "gfx/present/fsr/vk_fsr_int.h"
#include "gfx/vk/device/vk_device.h"

FsrState g_fsr;
FsrSeams fsr_seams = {vkGetDeviceProcAddr, 0, 0};

namespace {

VkPipeline make_pipeline(VkDevice d, const u32 *code, size_t bytes) {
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
  ci.layout = g_fsr.layout;
  VkPipeline p = VK_NULL_HANDLE;
  if (vkCreateComputePipelines(d, VK_NULL_HANDLE, 1, &ci, nullptr, &p) != VK_SUCCESS) p = VK_NULL_HANDLE;
  vkDestroyShaderModule(d, m, nullptr);
  return p;
}

int make_objects(VkDevice d) {
  VkDescriptorSetLayoutBinding b[2] = {};
  b[0].binding = 0;
  b[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  b[0].descriptorCount = 1;
  b[0].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  b[1].binding = 1;
  b[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  b[1].descriptorCount = 1;
  b[1].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  li.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  li.bindingCount = 2;
  li.pBindings = b;
  if (vkCreateDescriptorSetLayout(d, &li, nullptr, &g_fsr.dsl) != VK_SUCCESS) {
    g_fsr.dsl = VK_NULL_HANDLE;
    return 0;
  }
  VkPushConstantRange pr{VK_SHADER_STAGE_COMPUTE_BIT, 0, 32};
  VkPipelineLayoutCreateInfo pi{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pi.setLayoutCount = 1;
  pi.pSetLayouts = &g_fsr.dsl;
  pi.pushConstantRangeCount = 1;
  pi.pPushConstantRanges = &pr;
  if (vkCreatePipelineLayout(d, &pi, nullptr, &g_fsr.layout) != VK_SUCCESS) {
    g_fsr.layout = VK_NULL_HANDLE;
    return 0;
  }
  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = VK_FILTER_LINEAR;
  si.minFilter = VK_FILTER_LINEAR;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  si.minLod = si.maxLod = 0.0f;
  if (vkCreateSampler(d, &si, nullptr, &g_fsr.sampler) != VK_SUCCESS) {
    g_fsr.sampler = VK_NULL_HANDLE;
    return 0;
  }
  g_fsr.easu = make_pipeline(d, fsr_easu_spv, sizeof fsr_easu_spv);
  g_fsr.rcas = make_pipeline(d, fsr_rcas_spv, sizeof fsr_rcas_spv);
  return g_fsr.easu && g_fsr.rcas;
}

}  // namespace

int fsr_setup(void) {
  if (g_fsr.tried) return g_fsr.ok;
  g_fsr.tried = 1;
  VkCtx *c = vk_ctx();
  if (!c) return 0;
  g_fsr.push = (PFN_vkCmdPushDescriptorSetKHR)fsr_seams.proc(c->device, "vkCmdPushDescriptorSetKHR");
  if (!g_fsr.push) {
    rt_log("vk: FSR off: no VK_KHR_push_descriptor; the present scales bilinearly");
    return 0;
  }
  if (!make_objects(c->device)) {
    rt_log("vk: FSR off: its pipelines could not be created; the present scales bilinearly");
    return 0;
  }
  rt_log("vk: FSR 1 (EASU + RCAS) ready for the present");
  g_fsr.ok = 1;
  return 1;
}
