// The two working images (EASU's and RCAS's results) and the per-slot views of the game's picture.
#include <vk_mem_alloc.h>

#include "gfx/present/fsr/vk_fsr_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {

// Keeps two half-float images of equal size and one view per slot of the game's picture, all in
// g_fsr. fsr_images reuses the pair while the size stays the same, and otherwise waits for the
// device to go idle, frees both and makes them again. fsr_src_view has no such wait: it replaces
// the slot's view on each call, so the GPU must be done with the slot's earlier commands.
int make_image(VkCtx *c, int i, int w, int h) {
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = VK_FORMAT_R16G16B16A16_SFLOAT;
  ii.extent = {(u32)w, (u32)h, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  if (vmaCreateImage(c->vma, &ii, &ai, &g_fsr.img[i], &g_fsr.alloc[i], nullptr) != VK_SUCCESS) {
    g_fsr.img[i] = VK_NULL_HANDLE;
    g_fsr.alloc[i] = nullptr;
    return 0;
  }
  fsr_seams.image_makes++;
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = g_fsr.img[i];
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = VK_FORMAT_R16G16B16A16_SFLOAT;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (vkCreateImageView(c->device, &vi, nullptr, &g_fsr.view[i]) != VK_SUCCESS) {
    // The image itself stays in g_fsr; fsr_images frees it when it sees the failure.
    g_fsr.view[i] = VK_NULL_HANDLE;
    return 0;
  }
  return 1;
}

}  // namespace

// Also copes with a half-made pair, as each handle is tested and then cleared. The per-slot source
// views are left alone.
void fsr_free_images(void) {
  VkCtx *c = vk_ctx();
  if (!c) return;
  for (int i = 0; i < 2; ++i) {
    if (g_fsr.view[i]) {
      vk_hooks.destroy_note((u64)g_fsr.view[i]);
      vkDestroyImageView(c->device, g_fsr.view[i], nullptr);
      g_fsr.view[i] = VK_NULL_HANDLE;
    }
    if (g_fsr.img[i]) vmaDestroyImage(c->vma, g_fsr.img[i], g_fsr.alloc[i]);
    g_fsr.img[i] = VK_NULL_HANDLE;
    g_fsr.alloc[i] = nullptr;
  }
}

int fsr_images(int w, int h) {
  if (g_fsr.img[0] && g_fsr.img[1] && g_fsr.w == w && g_fsr.h == h) return 1;
  VkCtx *c = vk_ctx();
  // Earlier presents may still read the images: nothing may be in flight while they go.
  vk_queue_lock();
  vk_hooks.wait_device_idle(c->device);
  vk_queue_unlock();
  fsr_free_images();
  // Cleared before the attempt, so a failed one leaves no size that could match; the next call
  // tries again.
  g_fsr.w = g_fsr.h = 0;
  if (!make_image(c, 0, w, h) || !make_image(c, 1, w, h)) {
    fsr_free_images();
    return 0;
  }
  g_fsr.w = w;
  g_fsr.h = h;
  return 1;
}

VkImageView fsr_src_view(int slot, VkImage src, VkFormat fmt) {
  VkCtx *c = vk_ctx();
  // The mask keeps the index within 0 to 7; slot 9 shares the entry of slot 1.
  VkImageView &v = g_fsr.src_view[slot & 7];
  if (v) {
    vk_hooks.destroy_note((u64)v);
    vkDestroyImageView(c->device, v, nullptr);
    v = VK_NULL_HANDLE;
  }
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = src;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = fmt;
  // Alpha always reads as 1, whatever the game left in that channel.
  vi.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                   VK_COMPONENT_SWIZZLE_ONE};
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  // A null entry is skipped by the destroy step on the next call.
  if (vkCreateImageView(c->device, &vi, nullptr, &v) != VK_SUCCESS) v = VK_NULL_HANDLE;
  return v;
}
