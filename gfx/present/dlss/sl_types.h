// Our own records of what the vendor's upscaling and frame-generation interface takes and gives:
// the fields and values the bridge sets, nothing more. The operation table (sl_ops.h) takes and
// fills these records; every field the bridge does not name stays zero.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

// Feature ids.
enum : u32 {
  // Zero is a real feature, so a zeroed id means DLSS and cannot stand for none.
  SL_FEATURE_DLSS = 0,
  SL_FEATURE_REFLEX = 3,
  SL_FEATURE_PCL = 4,
  SL_FEATURE_DLSS_G = 1000,
  // Used only to ask for requirements; it is not in the feature list that sl_shim_init passes.
  SL_FEATURE_COMMON = 0xFFFFFFFFu,
};

// Buffer types of resource tags.
enum : u32 {
  SL_BUF_DEPTH = 0,
  SL_BUF_MVEC = 1,
  SL_BUF_HUDLESS = 2,
  SL_BUF_SCALING_IN = 3,
  SL_BUF_SCALING_OUT = 4,
  SL_BUF_UI = 23,
  SL_BUF_PARTICLE_HINT = 26,
  SL_BUF_ANIMATED_HINT = 28,
  SL_BUF_BIAS_HINT = 29,
  SL_BUF_INVALID_DEPTH_MV_HINT = 33,
  SL_BUF_BACKBUFFER = 53,
};

// A zeroed tag gets SL_ONLY_VALID_NOW, so a buffer that is read later needs its lifecycle set
// explicitly.
enum SlLifecycle : int { SL_ONLY_VALID_NOW = 0, SL_VALID_UNTIL_PRESENT = 1, SL_VALID_UNTIL_EVALUATE = 2 };
enum SlLogType : int { SL_LOG_INFO = 0, SL_LOG_WARN = 1, SL_LOG_ERROR = 2 };
// sl_shim_init uses the default level, or the verbose one when KZV_DLSS_LOG names a directory.
enum SlLogLevel : int { SL_LOG_LEVEL_OFF = 0, SL_LOG_LEVEL_DEFAULT = 1, SL_LOG_LEVEL_VERBOSE = 2 };

// Preference flags: no command-list state tracking, manual hooking, frame-based tagging.
constexpr u64 SL_PREF_FLAGS = 0x85;
// 2.14.16 with the header's version magic.
constexpr u64 SL_SDK_VERSION = 0x0002000E0010FEDCull;
constexpr int SL_ENGINE_CUSTOM = 3;
constexpr int SL_RENDER_VULKAN = 2;

// Holds pointers only and owns nothing. The path list, feature list and project id that
// sl_shim_init puts in are static, so they outlast the record itself, which lives on its stack.
struct SlPreferences {
  bool show_console;
  int log_level;
  const char *logs_path;  // null: none
  const char *const *plugin_paths;
  u32 n_plugin_paths;
  void (*log_cb)(int type, const char *msg);
  u64 flags;
  const u32 *features;
  // Must not exceed the length of features; sl_shim_init sets 1 or 4.
  u32 n_features;
  u32 app_id;
  int engine;
  const char *engine_version;
  const char *project_id;
  int render_api;
};

// The caller sets version and get_requirements fills the rest. The bridge copies the name pointers
// out of the lists and never frees them.
struct SlFeatureRequirements {
  u32 version;  // 2
  // The last count is for optical flow queues, which sl_shim_requirements logs but does not
  // return.
  u32 n_gfx_queues, n_compute_queues, n_of_queues;
  u32 n_inst_ext;
  const char **inst_ext;
  u32 n_dev_ext;
  const char **dev_ext;
};

struct SlVulkanInfo {
  u32 version;  // 3
  VkDevice device;
  VkInstance instance;
  VkPhysicalDevice phys;
  u32 compute_index, compute_family, graphics_index, graphics_family;
  u32 of_index, of_family;
  bool native_of;
  u32 create_flags;
};

// DLSS modes and presets.
enum : int {
  // The values do not rise with quality: 1 to 3 go from performance to quality, but 4 is ultra
  // performance. Compare them for equality, not by size.
  SL_DLSS_OFF = 0,
  SL_DLSS_MAX_PERFORMANCE = 1,
  SL_DLSS_BALANCED = 2,
  SL_DLSS_MAX_QUALITY = 3,
  SL_DLSS_ULTRA_PERFORMANCE = 4,
  SL_DLSS_ULTRA_QUALITY = 5,
  SL_DLSS_DLAA = 6,
};
enum : int { SL_PRESET_DEFAULT = 0, SL_PRESET_F = 6, SL_PRESET_K = 11, SL_PRESET_L = 12, SL_PRESET_M = 13 };

struct SlDlssOptions {
  u32 version;  // 3
  int mode;
  u32 out_w, out_h;
  float sharpness, pre_exposure, exposure_scale;
  bool color_hdr, auto_exposure, alpha_upscaling;
  int dlaa_preset, quality_preset, balanced_preset, performance_preset, ultra_performance_preset,
      ultra_quality_preset;
};

struct SlConstants {
  u32 version;  // 2
  float view_to_clip[16], clip_to_view[16], clip_to_lens_clip[16], clip_to_prev_clip[16], prev_clip_to_clip[16];
  float jitter[2], mvec_scale[2], pinhole_offset[2];
  float cam_pos[3], cam_up[3], cam_right[3], cam_fwd[3];
  float cam_near, cam_far, cam_fov, cam_aspect;
  float mv_invalid_value;
  bool depth_inverted, camera_motion_included, mv_3d, reset, ortho, mv_dilated, mv_jittered;
  float min_relative_depth_separation;
};

constexpr int SL_RES_TEX2D = 1;
struct SlResource {
  u32 version;  // 1
  int type;
  VkImage native;
  void *memory;
  VkImageView view;
  u32 state;  // 1: VK_IMAGE_LAYOUT_GENERAL
  u32 w, h;
  VkFormat format;
  u32 mips, layers;
  u32 usage;
};

// top comes before left, so an offset of x 8, y 4 is written {4, 8, w, h} in a brace list.
struct SlExtent {
  u32 top, left, w, h;
};

// Refers to the resource without owning it, so the SlResource must stay alive until the call that
// takes the tag has read it.
struct SlResourceTag {
  u32 version;  // 1
  const SlResource *res;  // null: the buffer is absent this frame
  u32 type;
  int lifecycle;
  SlExtent extent;
};

enum : int { SL_FG_OFF = 0, SL_FG_ON = 1 };
constexpr u32 SL_FG_RETAIN_WHEN_OFF = 1;
constexpr int SL_FG_BLOCK_NO_CLIENT_QUEUES = 1;

struct SlDlssgOptions {
  u32 version;  // 5
  int mode;
  u32 frames;
  u32 flags;
  u32 dyn_w, dyn_h;
  u32 back_buffers;  // 0: the default
  u32 mvec_w, mvec_h, color_w, color_h;
  u32 color_fmt, mvec_fmt, depth_fmt, hudless_fmt, ui_fmt;
  void (*on_error)(int result);
  int queue_mode;
  bool ui_recompose;
  float dyn_target_fps;
};

struct SlDlssgState {
  u32 version;  // 4
  u32 status;
  u32 min_side;
  u32 presented;
  u32 max_frames;
  // In Vulkan a semaphore used with a 64-bit value is a timeline semaphore, so this handle and
  // inputs_value only have meaning together.
  VkSemaphore inputs_fence;
  u64 inputs_value;
};

enum : int { SL_REFLEX_OFF = 0, SL_REFLEX_LOW_LATENCY = 1, SL_REFLEX_BOOST = 2 };
// reflex_off sets just version and mode, which leaves the frame limit and the markers at zero.
struct SlReflexOptions {
  u32 version;  // 1
  int mode;
  u32 frame_limit_us;
  bool use_markers;
  u16 virtual_key;
  u32 thread_id;
};

// Latency markers.
enum : u32 {
  // Zero is a real marker, not an empty value, and the ids jump from 5 to 13, so they cannot index
  // an array sized by their number.
  SL_PCL_SIM_START = 0,
  SL_PCL_SIM_END = 1,
  SL_PCL_SUBMIT_START = 2,
  SL_PCL_SUBMIT_END = 3,
  SL_PCL_PRESENT_START = 4,
  SL_PCL_PRESENT_END = 5,
  SL_PCL_INPUT_SAMPLE = 13,
};

// Never defined here, so the bridge can only pass pointers to it, as sl_shim_token does.
struct SlFrameToken;
