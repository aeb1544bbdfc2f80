// The presenter's shared state (swapchain, frame slots, flip queue) and its test seams.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/present/gfx_present_lock.h"
#include "gfx/present/sc/gfx_present.h"
#include "platform/plat_thread.h"
#include "platform/plat_types.h"

enum : int { SC_SLOTS = 8, SC_MAX_IMAGES = 16 };

// The five swapchain functions in use (the loader's, or the bridge's when it supplies them).
struct ScFns {
  PFN_vkCreateSwapchainKHR create;
  PFN_vkDestroySwapchainKHR destroy;
  PFN_vkGetSwapchainImagesKHR images;
  PFN_vkAcquireNextImageKHR acquire;
  PFN_vkQueuePresentKHR present;
};

// The one-time start and the vsync thread's start flag.
extern PlatRMutex g_start_lock;
extern int g_started GUARDED_BY(g_start_lock);

extern VkSurfaceKHR g_surface GUARDED_BY(g_pl);
extern VkCommandPool g_pool GUARDED_BY(g_pl);
extern VkCommandBuffer g_cb[SC_SLOTS] GUARDED_BY(g_pl);
extern VkFence g_fence[SC_SLOTS] GUARDED_BY(g_pl);
extern VkSemaphore g_acquire[SC_SLOTS] GUARDED_BY(g_pl);
extern unsigned g_frame GUARDED_BY(g_pl);

extern VkSwapchainKHR g_sc GUARDED_BY(g_pl);
extern VkFormat g_sc_fmt GUARDED_BY(g_pl);
extern int g_sc_hdr GUARDED_BY(g_pl);
extern VkExtent2D g_sc_ext GUARDED_BY(g_pl);
extern VkExtent2D g_sc_vis GUARDED_BY(g_pl);
extern u32 g_sc_n GUARDED_BY(g_pl);
extern VkImage g_sc_img[SC_MAX_IMAGES] GUARDED_BY(g_pl);
extern VkImageView g_sc_view[SC_MAX_IMAGES] GUARDED_BY(g_pl);
extern VkSemaphore g_render_done[SC_MAX_IMAGES] GUARDED_BY(g_pl);
extern int g_ahead GUARDED_BY(g_pl);
extern int g_frames GUARDED_BY(g_pl);
extern const char *g_present_got GUARDED_BY(g_pl);  // a literal
extern int g_sc_dlssg GUARDED_BY(g_pl);
extern ScFns g_scf GUARDED_BY(g_pl);

extern u32 g_flip_q[SC_MAX_IMAGES] GUARDED_BY(g_pl);
extern int g_flip_n GUARDED_BY(g_pl);
extern u64 g_flip_id GUARDED_BY(g_pl);
// DLSS was recorded on the present thread for the current picture; cleared at every job.
extern int g_dlss_done GUARDED_BY(g_pl);

// Resolves the swapchain functions once.
void sc_fns(void) REQUIRES(g_pl);
// Makes or re-makes the swapchain: 1 on success, 0 when there is nothing to present to or the
// creation failed (then no swapchain is left).
int create_swapchain(void) REQUIRES(g_pl);
// Destroys the swapchain's views and render-done semaphores (not the swapchain).
void sc_drop_views(void) REQUIRES(g_pl);
// Flips the oldest queued image.
void flip_one_locked(void) REQUIRES(g_pl);
// The whole present; defer 0 flips at once, 1 queues the flip, 2 queues it ahead.
void present_image(VkImage src, VkImageLayout layout, VkFormat fmt, int w, int h, const int *crop, int defer);
// 1 when SDL video works here; without it every present is skipped (logged once).
int sc_have_display(void);

// The swapchain format takes blits (a blit destination with optimal tiling).
bool sc_blit_dst_ok(VkFormat fmt) REQUIRES(g_pl);
// Draws the crop of src (sampled with linear filtering, in src_layout: GENERAL or
// TRANSFER_SRC_OPTIMAL, left so) into rectangle r of the swapchain image dst through dst_view;
// dst is in TRANSFER_DST_OPTIMAL before and after. False when nothing could be recorded.
bool sc_draw_picture(VkCommandBuffer cb, int slot, VkImage src, VkImageLayout src_layout, VkFormat fmt,
                     const int crop[4], VkImage dst, VkImageView dst_view, VkFormat dst_fmt, const GfxRect &r)
    REQUIRES(g_pl);
// At presenter release: the draw's objects go.
void sc_draw_release(void) REQUIRES(g_pl);

// The image count and what follows from it, for surface limits min/max (max 0: unlimited).
struct ScCount {
  u32 count;
  int ahead;
  int frames;
};
ScCount sc_image_count(u32 min, u32 max, int fg);
// The present mode for KZV_VK_PRESENT's value among the offered ones; *mailbox_missing when
// mailbox was asked and is not offered.
VkPresentModeKHR sc_pick_mode(const char *want, const VkPresentModeKHR *offered, u32 n, int *mailbox_missing);
const char *sc_mode_name(VkPresentModeKHR mode);
// The crop of a present clamped to a w x h picture; {0, 0, w, h} when none is left.
void sc_clamp_crop(const int *crop, int w, int h, int out[4]);

// Pacing of the present thread after a job was submitted: n pictures (0 without frame
// generation), step between generated flips, the job's target time. Flips through the given
// functions.
struct ScPaceFns {
  u64 (*now)(void);
  void (*wait_until)(u64 t);
  void (*flip)(void);
  void (*flip_id)(u64 frame);
};
// Returns t1 (the time of the game picture's flip) and the target it had (0 for none).
u64 sc_pace(const ScPaceFns *f, int n, u64 step, u64 at, u64 frame, int no_wait, u64 *target);

// Test seams.
struct ScTestHooks {
  // Called while recording, after the picture and before the hand-off barrier, with the
  // swapchain image in TRANSFER_DST_OPTIMAL (last written by transfer).
  void (*after_blit)(VkCommandBuffer cb, VkImage image, u32 w, u32 h, VkFormat fmt);
  // The present thread's clock and wait (null: the platform's).
  u64 (*now)(void);
  void (*wait_until)(u64 t);
  // Replaces the swapchain creation (null: the one in use).
  PFN_vkCreateSwapchainKHR create;
};
extern ScTestHooks sc_test_hooks;
// Frames presented (submitted) so far, acquires that failed in a row.
unsigned sc_test_frames(void);
int sc_test_acquire_failures(void);
VkSwapchainKHR sc_test_swapchain(void);
VkExtent2D sc_test_extent(void);
int sc_test_flips_queued(void);
// Releases DLSS-first's command pool and fences (with the rest of the presenter).
void sc_dlss_release(void) REQUIRES(g_pl);
