// GPU pass timing (KZV_PASS_TIMING): timestamps around every render pass, dispatch, op and depth
// clear outside a pass (and, in the "draw" mode, before every draw), summed per key once their
// submission completes and logged as milliseconds per frame every 600 presents.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

// Fills the back end's pass-timing hook entries.
void vk_pt_install(void);

// Reads the setting and sets up at the first call (with a device); the stored answer afterwards.
int vk_pt_on(void);
int vk_pt_enabled(void);
int vk_pt_draw_mode(void);
// The writers; only while timing is on, on the one thread that records submissions.
void vk_pt_mark(VkCommandBuffer cb, u32 key);
void vk_pt_draw(VkCommandBuffer cb, const void *a, const void *b);
void vk_pt_submit_begin(VkCommandBuffer cb);
void vk_pt_submit_end(VkCommandBuffer cb, u64 fence);
// Reports when frame is a multiple of 600.
void vk_pt_frame(u64 frame);
// Reports now over frames frames (nothing for 0 or while off).
void vk_pt_flush(u64 frame, u64 frames);
