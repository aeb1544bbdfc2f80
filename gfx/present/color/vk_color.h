// The user's brightness, contrast, saturation and gamma applied to the game's picture.
#pragma once

#include <vulkan/vulkan.h>

// Records the pass over the crop {x, y, w, h} of src (GENERAL); the adjusted picture
// (R16G16B16A16_SFLOAT, crop size, GENERAL) or null when the values are neutral or the pass
// cannot run.
VkImage vk_color_record(VkCommandBuffer cb, int slot, VkImage src, VkFormat fmt, const int crop[4]);
void vk_color_release(void);
