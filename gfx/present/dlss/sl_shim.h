// The bridge to the vendor's upscaling, frame-generation and latency interface: the only code that
// calls it. Every function but sl_shim_init is inert (0, null, nothing) until its precondition holds.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

// Capability bits of sl_shim_set_vulkan.
enum : int { SL_HAVE_DLSS = 1, SL_HAVE_FG = 2, SL_HAVE_REFLEX = 4 };

struct SlShimImage {
  VkImage image;
  VkImageView view;
  VkFormat format;
  u32 w, h;
  u32 usage;
};

// One evaluation and its frame-generation tags.
struct SlShimFrame {
  u32 frame_index;
  int reset, ortho;
  int mode;   // 0 dlaa, 1 quality, 2 balanced, 3 performance, 4 ultra
  int model;  // 0 cnn, 1 transformer, 2 transformer2
  u32 in_w, in_h, out_w, out_h;
  SlShimImage depth, mvec, color_in, color_out, bias, hudless, ui;
  float view_to_clip[16], clip_to_view[16], clip_to_prev_clip[16], prev_clip_to_clip[16], identity[16];
  float jitter[2];
  float cam_pos[3], cam_up[3], cam_right[3], cam_fwd[3];
  float near_plane, far_plane, fov, aspect;
  int fg;
  i32 bb_rect[4];
};

int sl_shim_init(const char *dir, int want_fg);
int sl_shim_instance_extensions(const char ***names, u32 *count);
int sl_shim_requirements(const VkExtensionProperties *available, u32 n, const char ***dev, u32 *n_dev,
                         const char ***inst, u32 *n_inst, u32 *gfx_queues, u32 *compute_queues);
int sl_shim_set_vulkan(VkInstance instance, VkPhysicalDevice phys, VkDevice device, u32 gfx_family, u32 gfx_index,
                       u32 compute_family, u32 compute_index);
PFN_vkVoidFunction sl_shim_device_proc(VkDevice device, const char *name);
PFN_vkVoidFunction sl_shim_instance_proc(VkInstance instance, const char *name);
int sl_shim_evaluate(VkCommandBuffer cb, const SlShimFrame *f);
int sl_shim_tag_fg(VkCommandBuffer cb, const SlShimFrame *f);
void sl_shim_fg_clear_tags(VkCommandBuffer cb, u32 frame_index, u32 out_w, u32 out_h, const i32 *bb_rect);
int sl_shim_fg_set(u32 frames, u32 mvec_w, u32 mvec_h, u32 color_w, u32 color_h, u32 back_buffers);
int sl_shim_fg_state(u32 *max, u32 *status, u32 *presented, u32 *min_side);
int sl_shim_fg_inputs_take(VkSemaphore *sem, u64 *value);
void sl_shim_fg_loaded(int on);
void sl_shim_fg_free(void);
int sl_shim_reflex_mode(int mode);
int sl_shim_reflex_sleep(u64 frame);
int sl_shim_pcl_marker(u32 marker, u64 frame);
void sl_shim_shutdown(void);

// The frame-generation preset in the driver profile of this executable.
int sl_shim_fg_preset_read(int *own);
int sl_shim_fg_frames_override(void);
int sl_shim_fg_preset_write(u32 preset);
