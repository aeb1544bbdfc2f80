// Presented pictures back on the CPU: the thumbnail ring of the flight recorder, full-size
// captures for the probes and PNG screenshots, all copied from the swapchain image after the
// menu was drawn.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

void vk_thumbs_enable(int n);
void vk_thumbs_frame(u64 frame);
// The 320 x 180 RGBA thumbnail of frame (230400 bytes) while the ring still holds it.
bool vk_thumbs_read(u64 frame, u8 *rgba);
void vk_present_capture(int on);
// The last finished capture: 4 bytes a pixel, rows top to bottom, in the swapchain's format;
// valid until the next present or swapchain re-creation.
bool vk_present_captured(const void **pixels, int *w, int *h, VkFormat *format);
void vk_present_screen_shot(const char *path);
void vk_present_screen_series(const char *folder, int n);
