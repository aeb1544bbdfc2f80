// Everything the generator made goes when the presenter releases its Vulkan objects; a new
// device sets it up again.
#include <cstring>

#include "gfx/present/fg/vk_fg.h"
#include "gfx/present/fg/vk_fg_int.h"
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/sync/vk_sync.h"

void vk_fg_release(void) {
  VkCtx *c = vk_ctx();
  if (!c || !g_fg.tried) return;
  VkDevice d = c->device;
  // Submitted passes may still read what goes below.
  vk_queue_lock();
  vk_hooks.wait_device_idle(d);
  vk_queue_unlock();
  fg_dump_release(c->vma);
  fg_free_images();
  for (VkPipeline p : {g_fg.luma, g_fg.coarse, g_fg.fine, g_fg.full, g_fg.median, g_fg.synth})
    if (p) vkDestroyPipeline(d, p, nullptr);
  for (VkFence f : g_fg.fence)
    if (f) vkDestroyFence(d, f, nullptr);
  if (g_fg.pool) vkDestroyCommandPool(d, g_fg.pool, nullptr);
  if (g_fg.sampler) {
    vk_hooks.destroy_note((u64)g_fg.sampler);
    vkDestroySampler(d, g_fg.sampler, nullptr);
  }
  if (g_fg.layout) vkDestroyPipelineLayout(d, g_fg.layout, nullptr);
  if (g_fg.dsl) vkDestroyDescriptorSetLayout(d, g_fg.dsl, nullptr);
  g_fg = FgState{};
  g_fg_mask = VK_NULL_HANDLE;
}

void vk_fg_install(void) {
  gfx_present_hooks.fg_wanted = vk_fg_wanted;
  gfx_present_hooks.fg_frame = vk_fg_frame;
  gfx_present_hooks.fg_set_mask = vk_fg_set_mask;
  gfx_present_hooks.fg_release = vk_fg_release;
}
