// Pictures of the menu without a window: one frame of the menu (menu_overlay_frame, then
// menu_overlay_draw) recorded into an image of the given format cleared to grey, read back.
#pragma once

#include <vulkan/vulkan.h>

#include <vector>

#include "gfx/vk/device/vk_device.h"
#include "platform/plat_types.h"

// The grey the image is cleared to (about 128 in 8 bits).
constexpr float MENU_OFFSCREEN_GREY = 0.5f;

// Frame `frame` of the menu drawn into a w x h image of format f (B8G8R8A8, R8G8B8A8 or
// A2B10G10R10 UNORM) on c's device, as 8-bit RGBA; empty, with a test failure added, when the
// menu drew nothing.
std::vector<u8> menu_offscreen_frame(VkCtx *c, VkFormat f, u32 w, u32 h, u64 frame);
