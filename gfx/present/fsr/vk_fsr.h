// Upscaling of the game's picture with FSR 1 (EASU, then RCAS sharpening) into the swapchain image.
#pragma once

#include <vulkan/vulkan.h>

// Records the upscale of src (sw x sh in GENERAL, crop {x, y, w, h}) into the rectangle
// (dx, dy, dw, dh) of dst (TRANSFER_DST_OPTIMAL); 1 when recorded, 0 when the caller must draw
// the picture itself, and then nothing was recorded.
int vk_fsr_record(VkCommandBuffer cb, int slot, VkImage src, VkFormat fmt, int sw, int sh, const int crop[4],
                  VkImage dst, int dx, int dy, int dw, int dh);
void vk_fsr_release(void);
