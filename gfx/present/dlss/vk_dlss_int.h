// The DLSS state shared by its units, and what tests replace.
#pragma once

#include <atomic>

#include "gfx/present/dlss/sl_shim.h"
#include "gfx/present/dlss/vk_dlss.h"
#include "gfx/vk/device/vk_mv_view.h"

// The link to the motion-vector code (tests put their own in).
struct DlssMvLink {
  void (*set_jitter)(int on);
  void (*set_pictures)(VkImageView current, VkImageView previous);
  int (*frame_inputs)(VkCommandBuffer cb, u32 slot, const int *crop, VkMvFrame *out);  // 0: none
};
extern DlssMvLink dlss_mv_link;

// What frame generation asks of its neighbours (defaults ask them; tests replace them).
struct DlssDeps {
  int (*menu_open)(void);
  int (*movie_guard)(void);
  double (*refresh_hz)(void);  // 0: unknown
  u32 (*swapchain_images)(void);
};
extern DlssDeps dlss_deps;

struct DlssState {
  int wanted, started, ok, inited;
  VkDevice dev;
  u32 seen;
  int model;
  int have;
  u32 sl_gfx_queues, sl_compute_queues;
  u32 fg_max;
  int fg_tagged;
  u32 fg_set;
  u32 fg_in_w, fg_in_h, fg_out_w, fg_out_h;
  u64 fg_status_said, fg_presented;
  u64 frames, fails;
  VkImageView last_bias;
};
extern DlssState D;

// One image of the record with its memory and view.
struct DlssImage {
  VkImage image;
  void *alloc;  // VmaAllocation
  VkImageView view;
};

// The record's Vulkan objects (the "vk present" thread's, apart from set-up and release).
// The picture's views and the timing queries come in two sets: slots 0..7 of the present and
// 8..15 of the DLSS-first path (GFX_DLSS_FIRST_SLOT added), so neither destroys a view the other's
// recorded work still reads.
struct DlssGpu {
  PFN_vkCmdPushDescriptorSetKHR push;
  VkDescriptorSetLayout dsl;
  VkPipelineLayout layout;
  VkPipeline pipe;
  VkSampler linear;
  DlssImage blank;  // 1 x 1 zero, stands for a missing bias mask
  DlssImage out, comp, hudless[2], ui[2], in[2];
  u32 w, h, fg_img_w, fg_img_h, fg_i, in_w, in_h, in_n;
  u64 in_frame, sl_eval_frame;
  VkImageView src_view[16];
  VkQueryPool qp;  // 32 timestamps: two per view slot
  int qp_tried;
  double ms_sum;
  u32 ms_n, qp_used;
  u64 fmt_said, smaller, skips, skip_lines;
  int logged_mode, logged_model, first_done, blank_ready;
};
extern DlssGpu g_dg;

// The frame counter of the front end (the default reads the presented count; tests replace it).
extern u64 (*dlss_frame_counter)(void);
extern std::atomic<u32> g_fg_overlay_pres;

// Destroys the record's Vulkan objects (device idle).
void vk_dlss_release_objects(void);
// Forgets the frame-generation warnings and counters (tests).
void vk_dlssg_reset_counters(void);
// The matrices and camera of the frame from the motion-vector inputs; false when a matrix cannot
// be inverted (the frame is skipped).
bool dlss_describe_camera(const VkMvFrame &mv, SlShimFrame *f);
// Back to the start state (tests).
void vk_dlss_reset(void);
// The mode choice of a frame: KZV_DLSS_QUALITY's word, else from the scale (output / render width).
int dlss_mode_for(const char *quality, u32 out_w, u32 in_w);
