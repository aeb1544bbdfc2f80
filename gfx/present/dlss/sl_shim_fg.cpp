// Frame generation through the vendor's interface: tags, options, state, its input fence and
// loading it per swapchain.
#include "core/base/host.h"
#include "gfx/present/dlss/sl_shim_int.h"

namespace {

// Drives frame generation and latency control through Streamline, each entry doing nothing until
// initialisation is done and the matching capability bit is set. Tags are attached to a frame
// through its token, while options and state go to viewport 0. A state query also stores the
// semaphore and value of the generator's inputs, which the take function hands out once; turning
// generation off drops them. The latency calls at the end use the same frame tokens but depend on
// the Reflex bit instead.
bool fg_usable(void) { return g_sl.init.load() && (g_sl.have.load() & SL_HAVE_FG); }

}  // namespace

void sl_shim_fg_error(int result) {
  // The counter is atomic and lets only the first eight errors reach the log.
  if (g_sl.fg_errors.fetch_add(1) < 8) rt_log("dlss: frame generation's Vulkan call failed (%d)", result);
}

int sl_shim_tag_fg(VkCommandBuffer cb, const SlShimFrame *f) {
  // Both the picture without HUD and the UI image are required; with either missing nothing is
  // tagged. Depth, motion vectors and the back buffer extent are tagged by the evaluation instead.
  if (!fg_usable() || !f || !f->fg || !f->hudless.image || !f->ui.image) return 0;
  SlFrameToken *token = sl_shim_token(f->frame_index);
  if (!token) return 0;
  const SlResource hudless = sl_shim_resource(f->hudless), ui = sl_shim_resource(f->ui);
  const SlExtent out{0, 0, f->out_w, f->out_h};
  const SlResourceTag tags[2] = {{1, &hudless, SL_BUF_HUDLESS, SL_ONLY_VALID_NOW, out},
                                 {1, &ui, SL_BUF_UI, SL_ONLY_VALID_NOW, out}};
  const int e = g_sl.ops->set_tag_for_frame(token, 0, tags, 2, cb);
  if (e != 0) {
    if (sl_shim_under_cap(&g_sl.fg_tag_fails)) rt_log("dlss: slSetTagForFrame(fg) failed (%d)", e);
    return 0;
  }
  return 1;
}

void sl_shim_fg_clear_tags(VkCommandBuffer cb, u32 frame_index, u32 out_w, u32 out_h, const i32 *bb_rect) {
  if (!fg_usable()) return;
  SlFrameToken *token = sl_shim_token(frame_index);
  if (!token) return;
  // Null resources withdraw the frame's earlier inputs, so generation has no images to work from.
  // The back buffer tag still carries its extent.
  const SlResourceTag tags[5] = {
      {1, nullptr, SL_BUF_DEPTH, SL_VALID_UNTIL_PRESENT, {}},
      {1, nullptr, SL_BUF_MVEC, SL_VALID_UNTIL_PRESENT, {}},
      {1, nullptr, SL_BUF_HUDLESS, SL_VALID_UNTIL_PRESENT, {}},
      {1, nullptr, SL_BUF_UI, SL_VALID_UNTIL_PRESENT, {}},
      {1, nullptr, SL_BUF_BACKBUFFER, SL_ONLY_VALID_NOW, sl_shim_bb_extent(bb_rect, out_w, out_h)}};
  g_sl.ops->set_tag_for_frame(token, 0, tags, 5, cb);
}

int sl_shim_fg_set(u32 frames, u32 mvec_w, u32 mvec_h, u32 color_w, u32 color_h, u32 back_buffers) {
  if (!fg_usable()) return 0;
  SlDlssgOptions o{};
  o.version = 5;
  o.mode = frames ? SL_FG_ON : SL_FG_OFF;
  // The count stays at least 1 even when the mode is off, so 0 frames is sent as off with a count
  // of 1.
  o.frames = frames ? frames : 1;
  o.flags = SL_FG_RETAIN_WHEN_OFF;
  o.back_buffers = back_buffers;
  o.mvec_w = mvec_w;
  o.mvec_h = mvec_h;
  o.color_w = color_w;
  o.color_h = color_h;
  o.hudless_fmt = o.ui_fmt = VK_FORMAT_R8G8B8A8_UNORM;
  o.on_error = sl_shim_fg_error;
  // Client queues are not blocked, so the caller has to wait on the inputs semaphore itself before
  // it overwrites images that the generator still reads.
  o.queue_mode = SL_FG_BLOCK_NO_CLIENT_QUEUES;
  o.ui_recompose = true;
  const int e = g_sl.fg_options(0, &o);
  if (e != 0) {
    if (sl_shim_under_cap(&g_sl.fg_option_fails)) rt_log("dlss: slDLSSGSetOptions failed (%d)", e);
    return 0;
  }
  if (frames && !g_sl.fg_parallel_said) {
    g_sl.fg_parallel_said = true;
    rt_log("dlss: frame generation queue parallelism on (present queue not held for FG work)");
  }
  // Once generation is off, a stored semaphore must not be handed out for a later wait.
  if (!frames) {
    g_sl.fg_inputs_sem = VK_NULL_HANDLE;
    g_sl.fg_inputs_val = 0;
  }
  return 1;
}

int sl_shim_fg_state(u32 *max, u32 *status, u32 *presented, u32 *min_side) {
  if (!fg_usable()) return 0;
  SlDlssgState s{};
  s.version = 4;
  // On failure the caller's outputs and the stored semaphore pair stay as they were.
  if (g_sl.fg_state(0, &s, nullptr) != 0) return 0;
  if (max) *max = s.max_frames;
  if (status) *status = s.status;
  if (presented) *presented = s.presented;
  if (min_side) *min_side = s.min_side;
  g_sl.fg_inputs_sem = s.inputs_fence;
  g_sl.fg_inputs_val = s.inputs_value;
  return 1;
}

int sl_shim_fg_inputs_take(VkSemaphore *sem, u64 *value) {
  // A pair counts only when both parts are set. Clearing it below means a second call returns 0
  // until another state query stores a new one.
  if (!g_sl.fg_inputs_sem || !g_sl.fg_inputs_val) return 0;
  if (sem) *sem = g_sl.fg_inputs_sem;
  if (value) *value = g_sl.fg_inputs_val;
  g_sl.fg_inputs_sem = VK_NULL_HANDLE;
  g_sl.fg_inputs_val = 0;
  return 1;
}

void sl_shim_fg_loaded(int on) {
  if (!fg_usable()) return;
  bool loaded = false;
  g_sl.ops->is_feature_loaded(SL_FEATURE_DLSS_G, &loaded);
  // Asking first avoids a redundant load or unload, and a log line, when the feature is already in
  // the wanted state.
  if (loaded == (on != 0)) return;
  const int e = g_sl.ops->set_feature_loaded(SL_FEATURE_DLSS_G, on != 0);
  rt_log("dlss: frame generation %s (%d)", on ? "loaded for the next swapchain" : "unloaded", e);
}

void sl_shim_fg_free(void) {
  if (fg_usable()) g_sl.ops->free_resources(SL_FEATURE_DLSS_G, 0);
}

// Latency: mode, sleep and markers.
int sl_shim_reflex_mode(int mode) {
  if (!g_sl.init.load() || !(g_sl.have.load() & SL_HAVE_REFLEX)) return 0;
  SlReflexOptions o{};
  o.version = 1;
  // Mode 0 is off and 2 is boost; every other value, including negative ones, selects plain low
  // latency.
  o.mode = mode == 2 ? SL_REFLEX_BOOST : mode == 0 ? SL_REFLEX_OFF : SL_REFLEX_LOW_LATENCY;
  o.use_markers = true;
  return g_sl.reflex_options(&o) == 0;
}

int sl_shim_reflex_sleep(u64 frame) {
  if (!g_sl.init.load() || !(g_sl.have.load() & SL_HAVE_REFLEX)) return 0;
  SlFrameToken *token = sl_shim_token(frame);
  // The sleep is skipped, and 0 returned, when the frame has no token.
  return token && g_sl.reflex_sleep(token) == 0;
}

int sl_shim_pcl_marker(u32 marker, u64 frame) {
  if (!g_sl.init.load() || !(g_sl.have.load() & SL_HAVE_REFLEX)) return 0;
  SlFrameToken *token = sl_shim_token(frame);
  return token && g_sl.pcl_marker(marker, token) == 0;
}
