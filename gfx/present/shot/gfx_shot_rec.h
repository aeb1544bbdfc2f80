// What the present calls of the shot code, always under the present lock.
#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>

#include "gfx/present/gfx_present_lock.h"
#include "platform/plat_types.h"

// The swapchain image of one present, as the copies need it.
struct ShotImage {
  VkImage image;
  u32 w, h;      // swapchain extent
  VkFormat fmt;  // swapchain format
  int hdr;       // HDR10 swapchain
  int slot;      // frame slot
};

enum : int { SHOT_CAPTURE = 1, SHOT_THUMB = 2 };

// Captures are on (vk_present_capture): every present must reach the swapchain.
bool gfx_shot_capturing(void) REQUIRES(g_pl);
// Right after the slot's fence wait: publishes the thumbnail that slot took last time.
void gfx_shot_publish(int slot) REQUIRES(g_pl);
// The path of a pending single shot, or of the next shot of a series (named from the present
// counter); false when none is due.
bool gfx_shot_take_path(u64 present_no, char *path, size_t n) REQUIRES(g_pl);
// Makes the capture buffer and thumbnail ring ready for a present with a picture; the SHOT_*
// copies that can be recorded.
int gfx_shot_prepare(const ShotImage *img, bool shot_due) REQUIRES(g_pl);
// Records the copies into cb; the image is in layout (last written at stage/access) and the
// result is the layout it is left in.
VkImageLayout gfx_shot_record(VkCommandBuffer cb, const ShotImage *img, int what, VkImageLayout layout,
                              VkPipelineStageFlags2 stage, VkAccessFlags2 access) REQUIRES(g_pl);
// After the submission: waits the slot's fence, then the capture is valid and a due shot is
// written (path null or empty: none). A fence that does not signal in 5 s leaves both undone.
void gfx_shot_finish(VkFence fence, const ShotImage *img, const char *path) REQUIRES(g_pl);
// A picture is about to be presented: the capture of the one before is withdrawn, so that a present
// that never reaches the swapchain (no image acquired in time, a minimised window, a failed
// submission) leaves no capture rather than the previous picture's.
void gfx_shot_withdraw(void) REQUIRES(g_pl);
// A new swapchain: the capture buffer goes.
void gfx_shot_drop_capture(void) REQUIRES(g_pl);
// Presenter release: capture buffer, thumbnail image and ring go; tags and pending entries clear.
void gfx_shot_release(void) REQUIRES(g_pl);
