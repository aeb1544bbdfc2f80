// The single-level 2D colour images the present's passes keep (ring copies, outputs, working
// pictures): device memory and one view of the whole image.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

typedef struct VmaAllocation_T *VmaAllocation;
struct VkCtx;

// Makes a w x h image of fmt for usage (optimal tiling, undefined layout) and a 2D view of it.
// When the image cannot be made, *img and *alloc are left null; when only the view cannot, *view
// is null and the image stays for the caller to free. True when both were made.
bool gfx_image_2d(VkCtx *c, VkFormat fmt, VkImageUsageFlags usage, u32 w, u32 h, VkImage *img, VmaAllocation *alloc,
                  VkImageView *view);
