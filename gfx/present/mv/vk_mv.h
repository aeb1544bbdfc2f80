// Motion vectors for temporal upscalers: the game's camera found in its uniform data, object
// motion of the depth pre-pass, the picture before the HUD, the sub-pixel jitter, and the debug
// view with its shots.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/vk/device/vk_mv_view.h"
#include "platform/plat_types.h"

// Once per presented frame, from the present, with that frame's number; the first call reads the
// settings and decides vk_mv_armed.
void vk_mv_frame(u64 frame);
// A draw after its bindings are in place (while armed): camera capture and jitter.
void vk_mv_draw(const VkMvView *v);
// A render pass starts / ends (while armed): the picture before the HUD. Commands recorded.
int vk_mv_pass_begin(const VkMvView *v);
int vk_mv_pass_end(const VkMvView *v);
// An indexed draw of the depth pre-pass just recorded: re-run for object motion. Commands recorded.
int vk_mv_capture(const VkMvView *v, const VkMvDraw *d);
// The jitter of a frame in pixels, in [-0.5, 0.5); (0, 0) for frame 0 or while the jitter is off.
void vk_mv_jitter_px(u64 frame, float *x, float *y);
void vk_mv_set_jitter(int on);
// The debug view of the picture src (general layout, seen through a view of fmt, crop {x, y, w, h})
// presented into swapchain image slot: the R8G8B8A8_UNORM image of crop's size to present instead,
// in general layout, or null (no debug view chosen, or no camera for this frame). Commands recorded.
VkImage vk_mv_record(VkCommandBuffer cb, u32 slot, VkImage src, VkFormat fmt, const int *crop);
// Gauss-Jordan inverse with partial pivoting, in double precision; 0 when singular (a pivot below
// 1e-12 or not a number).
int mv_invert(const double a[4][4], double o[4][4]);
// Puts the motion-vector entries into vk_hooks and the presenter's debug-view entry.
void vk_mv_install(void);
