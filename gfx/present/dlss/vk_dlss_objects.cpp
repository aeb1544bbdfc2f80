// The record's Vulkan objects: the compose pass, the images and their release.
#include <vk_mem_alloc.h>

#include "dlss_compose_spv.h"
#include "gfx/present/dlss/vk_dlss_int.h"
#include "gfx/present/gfx_image_2d.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"

// Creates and destroys the Vulkan objects kept in g_dg. dlss_compose_objects builds the compute
// pass and the blank image, while dlss_make_image and dlss_free_image handle an image, its memory
// and its view as one unit. Handles are stored as soon as they exist, so vk_dlss_release_objects
// can clean up after a set-up that stopped halfway. The release needs an idle device and ends by
// putting g_dg back to its start values.
DlssGpu g_dg;

bool dlss_compose_objects(VkDevice d);
bool dlss_make_image(VkFormat fmt, VkImageUsageFlags usage, u32 w, u32 h, DlssImage *img);
void dlss_free_image(DlssImage *img);

// On false the objects made so far stay in g_dg for the release. A second call without a release
// would overwrite their handles.
bool dlss_compose_objects(VkDevice d) {
  // An extension command, so it is fetched from the device; a null result ends the set-up before
  // anything is created.
  g_dg.push = (PFN_vkCmdPushDescriptorSetKHR)vkGetDeviceProcAddr(d, "vkCmdPushDescriptorSetKHR");
  if (!g_dg.push) return false;
  VkDescriptorSetLayoutBinding b[8]{};
  for (u32 i = 0; i < 8; i++) {
    b[i].binding = i;
    b[i].descriptorCount = 1;
    b[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    // Bindings 2, 6 and 7 are storage images and the other five are sampled; this must match the
    // declarations in dlss_compose_spv.
    b[i].descriptorType = i == 2 || i == 6 || i == 7 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE
                                                     : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  }
  VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  // With push descriptors the bindings are recorded into the command buffer through g_dg.push, so
  // no pool or sets are allocated.
  li.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  li.bindingCount = 8;
  li.pBindings = b;
  if (vkCreateDescriptorSetLayout(d, &li, nullptr, &g_dg.dsl) != VK_SUCCESS) return false;
  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = si.minFilter = VK_FILTER_LINEAR;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  if (vkCreateSampler(d, &si, nullptr, &g_dg.linear) != VK_SUCCESS) return false;
  // 40 bytes, room for ten 4-byte values; the shader's block and the recording code must agree
  // with it.
  const VkPushConstantRange pr{VK_SHADER_STAGE_COMPUTE_BIT, 0, 40};
  VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &g_dg.dsl;
  pl.pushConstantRangeCount = 1;
  pl.pPushConstantRanges = &pr;
  if (vkCreatePipelineLayout(d, &pl, nullptr, &g_dg.layout) != VK_SUCCESS) return false;
  VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  mi.codeSize = sizeof dlss_compose_spv;
  mi.pCode = dlss_compose_spv;
  VkShaderModule mod = VK_NULL_HANDLE;
  if (vkCreateShaderModule(d, &mi, nullptr, &mod) != VK_SUCCESS) return false;
  VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT, mod, "main",
              nullptr};
  ci.layout = g_dg.layout;
  const VkResult r = vkCreateComputePipelines(d, VK_NULL_HANDLE, 1, &ci, nullptr, &g_dg.pipe);
  // The module is needed only while the pipeline is created, so it goes before the result is
  // tested and both paths release it.
  vkDestroyShaderModule(d, mod, nullptr);
  if (r != VK_SUCCESS) {
    g_dg.pipe = VK_NULL_HANDLE;
    return false;
  }
  // Only created here: its contents are undefined until a transfer writes them.
  return dlss_make_image(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, 1, 1,
                         &g_dg.blank);
}

bool dlss_make_image(VkFormat fmt, VkImageUsageFlags usage, u32 w, u32 h, DlssImage *img) {
  VmaAllocation alloc = nullptr;
  const bool ok = gfx_image_2d(vk_ctx(), fmt, usage, w, h, &img->image, &alloc, &img->view);
  // Stored before the result is tested, so that dlss_free_image can release the memory of an image
  // whose view failed.
  img->alloc = alloc;
  if (ok) return true;
  if (img->image)
    dlss_free_image(img);
  else
    *img = DlssImage{};
  return false;
}

// Works on an empty or partly filled record and clears it afterwards, so a second call does
// nothing. The view goes before the image it refers to.
void dlss_free_image(DlssImage *img) {
  VkCtx *c = vk_ctx();
  if (!c) return;
  if (img->view) {
    // Reported before the destruction, because Vulkan may give the same handle value to a later
    // object.
    vk_hooks.destroy_note((u64)img->view);
    vkDestroyImageView(c->device, img->view, nullptr);
  }
  if (img->image) vmaDestroyImage(c->vma, img->image, (VmaAllocation)img->alloc);
  *img = DlssImage{};
}

void dlss_record_forget_knobs(void);

void vk_dlss_release_objects(void) {
  // Done even when there is no context, as is the reset of g_dg at the end.
  dlss_record_forget_knobs();
  VkCtx *c = vk_ctx();
  if (c) {
    for (VkImageView &v : g_dg.src_view) {
      if (!v) continue;
      vk_hooks.destroy_note((u64)v);
      vkDestroyImageView(c->device, v, nullptr);
    }
    dlss_free_image(&g_dg.out);
    dlss_free_image(&g_dg.comp);
    for (int i = 0; i < 2; i++) {
      dlss_free_image(&g_dg.hudless[i]);
      dlss_free_image(&g_dg.ui[i]);
      dlss_free_image(&g_dg.in[i]);
    }
    dlss_free_image(&g_dg.blank);
    if (g_dg.qp) vkDestroyQueryPool(c->device, g_dg.qp, nullptr);
    if (g_dg.pipe) vkDestroyPipeline(c->device, g_dg.pipe, nullptr);
    if (g_dg.layout) vkDestroyPipelineLayout(c->device, g_dg.layout, nullptr);
    if (g_dg.dsl) vkDestroyDescriptorSetLayout(c->device, g_dg.dsl, nullptr);
    if (g_dg.linear) {
      vk_hooks.destroy_note((u64)g_dg.linear);
      vkDestroySampler(c->device, g_dg.linear, nullptr);
    }
  }
  // Clears the handles destroyed above, so a repeated release finds nothing to destroy.
  g_dg = DlssGpu{};
  // 0 is a valid mode, so -1 stands for nothing logged yet.
  g_dg.logged_mode = g_dg.logged_model = -1;
}
