/*
 * Creates an image with its memory through VMA, then a colour view over its single level and
 * layer, stopping at the first step that fails.
 */
#include "gfx/present/gfx_image_2d.h"

#include <vk_mem_alloc.h>

#include "gfx/vk/device/vk_device.h"

bool gfx_image_2d(VkCtx *c, VkFormat fmt, VkImageUsageFlags usage, u32 w, u32 h, VkImage *img, VmaAllocation *alloc,
                  VkImageView *view) {
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = fmt;
  ii.extent = {w, h, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = usage;
  // The first use must transition the image out of UNDEFINED, and its contents are meaningless
  // until written.
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  if (vmaCreateImage(c->vma, &ii, &ai, img, alloc, nullptr) != VK_SUCCESS) {
    *img = VK_NULL_HANDLE;
    *alloc = nullptr;
    return false;
  }
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = *img;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = fmt;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (vkCreateImageView(c->device, &vi, nullptr, view) != VK_SUCCESS) {
    *view = VK_NULL_HANDLE;
    // *img and *alloc remain valid here, so a caller that ignores them on false would leak the
    // image.
    return false;
  }
  return true;
}
