// Everything FSR made goes when the window's Vulkan objects are released; the next present sets
// it up again.
#include <cstring>

#include "gfx/present/fsr/vk_fsr.h"
#include "gfx/present/fsr/vk_fsr_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"

void vk_fsr_release(void) {
  VkCtx *c = vk_ctx();
  if (!c || !g_fsr.tried) return;
  VkDevice d = c->device;
  fsr_free_images();
  for (VkImageView &v : g_fsr.src_view) {
    if (!v) continue;
    vk_hooks.destroy_note((u64)v);
    vkDestroyImageView(d, v, nullptr);
  }
  if (g_fsr.easu) vkDestroyPipeline(d, g_fsr.easu, nullptr);
  if (g_fsr.rcas) vkDestroyPipeline(d, g_fsr.rcas, nullptr);
  if (g_fsr.sampler) {
    vk_hooks.destroy_note((u64)g_fsr.sampler);
    vkDestroySampler(d, g_fsr.sampler, nullptr);
  }
  if (g_fsr.layout) vkDestroyPipelineLayout(d, g_fsr.layout, nullptr);
  if (g_fsr.dsl) vkDestroyDescriptorSetLayout(d, g_fsr.dsl, nullptr);
  memset(&g_fsr, 0, sizeof g_fsr);
}
