// The presenter's side of HDR output: the swapchain format, its metadata, and the way back to
// 8-bit sRGB for shots, captures and thumbnails.
#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>

#include "platform/plat_types.h"

// Chooses an HDR10 format among the surface's when the display and KZV_HDR allow it, works out
// peak and paper white and makes them the game's view; false (SDR) otherwise.
bool gfx_hdr_pick(const VkSurfaceFormatKHR *formats, u32 n, VkSurfaceFormatKHR *chosen);
// KZV_HDR differs from the value the swapchain was chosen with.
bool gfx_hdr_cfg_changed(void);
// Sets HDR metadata on a new swapchain while HDR is on.
void gfx_hdr_metadata(VkSwapchainKHR swapchain);
// Packed 10-bit HDR10 pixels (R in bits 0-9, B in 20-29; swapped when a2r) to 8-bit sRGB RGBA
// with alpha 255; in and out may be the same memory.
void gfx_hdr_to_srgb8(const u32 *in, u8 *out, size_t pixels, int a2r);
