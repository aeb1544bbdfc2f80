// What the pass and render-target code keeps to itself: the views it makes, the frame-stamp table,
// the list of left-out targets, and the test hooks.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/vk/exec/vk_exec.h"
#include "platform/plat_thread.h"

// One view made for a render target of the command buffer being recorded.
struct ViewEnt {
  VkImage image;
  VkFormat format;
  VkImageViewType type;
  u32 aspect, level, base, layers;
  VkImageView view;
};

// The last two frame stamps at which a target (image, level, base layer) was rendered.
struct TargetFrames {
  VkImage image;
  u32 level, layer;
  u64 last, prev;
};
constexpr int TFR_SLOTS = 1024;
extern PlatMutex tfr_lock;
extern TargetFrames tfr[TFR_SLOTS] GUARDED_BY(tfr_lock);
u32 tfr_slot(VkImage image, u32 level, u32 layer);

// The presented-frame count plus one: the stamp of a render now.
u64 tfr_stamp_now(void);

// Left-out targets logged so far (each distinct one once, at most LO_MAX).
constexpr int LO_MAX = 32;
struct LoEnt {
  i32 fmt, tgt;
  u32 w, h, why;
};
extern PlatMutex lo_lock;

// ---- Test hooks ----

// Runs between the look-up of a left-out target in the logged list and its entry.
extern void (*lo_test_between)(void);
// Forgets the logged left-out targets and the frame stamps.
void pass_test_reset(void);
void lo_test_reset(void);
// Set: view_of makes its own views even for a texture's current image (the texture entries'
// cached views are another component's).
extern int view_test_own;
