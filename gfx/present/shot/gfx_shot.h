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
// valid until the next present or swapchain re-creation. A 10-bit SDR swapchain
// (A2B10G10R10/A2R10G10B10 in the sRGB colour space) is handed out as 8-bit RGBA and reported as
// R8G8B8A8_UNORM; an HDR10 one as it is.
bool vk_present_captured(const void **pixels, int *w, int *h, VkFormat *format);
// One shot of the next present with a picture, to path (at most 511 characters; a longer one is
// refused with a log line).
void vk_present_screen_shot(const char *path);
// Shots of the next n presents into folder (at most 399 characters), named s, the present counter
// in six digits, .png.
void vk_present_screen_series(const char *folder, int n);
