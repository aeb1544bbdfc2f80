// The bridge's state, shared by its units, and what tests replace.
#pragma once

#include <atomic>

#include "gfx/present/dlss/sl_ops.h"
#include "gfx/present/dlss/sl_shim.h"

struct SlBridge {
  std::atomic<bool> init;
  const SlOps *ops;  // the loaded table; kept once loaded
  bool want_fg;
  const char *paths[1];
  char dir[1024];
  std::atomic<u32> shutting_down;
  const char *inst_ext[32];
  u32 n_inst;
  const char *dev_ext[64];
  u32 n_dev;
  SlDlssGetOptimalFn optimal;
  SlDlssSetOptionsFn options;
  SlReflexSetOptionsFn reflex_options;
  SlReflexSleepFn reflex_sleep;
  SlPclMarkerFn pcl_marker;
  SlDlssgSetOptionsFn fg_options;
  SlDlssgGetStateFn fg_state;
  std::atomic<int> have;
  // Log caps, counted before the increment: a line while the count is at most 3.
  int eval_setup_fails, eval_fails, fg_tag_fails, fg_option_fails;
  bool fg_parallel_said;
  std::atomic<u32> fg_errors;
  VkSemaphore fg_inputs_sem;
  u64 fg_inputs_val;
  int logged_model, logged_mode;
};

extern SlBridge g_sl;

// The way the table is found; the default says the interface does not exist here.
void sl_shim_set_loader(const SlLoader *loader);  // null: the default
// Back to the state before the first sl_shim_init, the table forgotten too (tests).
void sl_shim_reset(void);
// The error callback handed to frame generation.
void sl_shim_fg_error(int result);
// The log callback handed to initialisation.
void sl_shim_log_cb(int type, const char *msg);
// A frame token for the frame id, or null (silently) when none can be had.
SlFrameToken *sl_shim_token(u64 frame);
// The record of an image handed over (general layout, one level and layer).
SlResource sl_shim_resource(const SlShimImage &img);
// The back buffer's extent: the rectangle when it has a size, else the output, else nothing.
SlExtent sl_shim_bb_extent(const i32 *rect, u32 out_w, u32 out_h);
// Whether a per-frame failure with the count (before the increment) is still logged.
inline bool sl_shim_under_cap(int *count, int cap = 3) { return (*count)++ <= cap; }
