// The presenter: swapchain, the present of a picture, flips and the "vk present" thread's work.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

struct GfxRect {
  i32 x, y, w, h;
};

// Brings window, device and presenter up once (fatal when one cannot be had); starts the vsync
// thread. Every present calls it first.
void gfx_window_start(void);
// Boot step: unless KZV_GPU is "null", presents one empty frame so that window, device and
// swapchain exist before the game starts. Without a display it says so and does nothing.
void gfx_window_early(void);
// Resizes the window and makes the swapchain again (window self-test).
void gfx_window_resize(int w, int h);
// At device destruction: everything the presenter made goes.
void gfx_window_release_vk(void);
// "mailbox", "immediate" or "fifo"; "" before the first swapchain.
const char *gfx_window_present_mode(void);
int vk_present_ahead_max(void);
int vk_present_image_count(void);

// Presents src (null: a black frame) in layout GENERAL (a game picture) or TRANSFER_SRC_OPTIMAL;
// crop null or empty means the whole picture. image: flips at once; blit: queues the flip;
// blit_ahead: queues the flip, letting up to the present-ahead maximum wait.
void vk_present_image(VkImage src, VkImageLayout layout, VkFormat fmt, int w, int h, const int *crop);
void vk_present_blit(VkImage src, VkImageLayout layout, VkFormat fmt, int w, int h, const int *crop);
void vk_present_blit_ahead(VkImage src, VkImageLayout layout, VkFormat fmt, int w, int h, const int *crop);
// Flips the oldest queued image; flip_id tags it with the game frame when it is the only one.
void vk_present_flip(void);
void vk_present_flip_id(u64 frame);
// Where a cw x ch picture goes in a dw x dh target (KZV_PICTURE_FIT keep or stretch).
void gfx_fit_rect(int cw, int ch, int dw, int dh, GfxRect *rect);
// DLSS on the present thread ahead of frame generation; null when not wanted.
VkImage vk_present_dlss_first(VkImage image, VkFormat format, int w, int h, const int *crop, int *out_w, int *out_h);

// Fills the presentation entries of the Vulkan device's hooks (window, present job, pacing); once
// per process, so that an entry chained after the first call stays.
void gfx_present_install(void);
