// One DLSS super-resolution evaluation: options, constants, resource tags and the evaluation.
#include <cstring>

#include "core/base/host.h"
#include "gfx/present/dlss/sl_shim_int.h"

namespace {

// Runs one upscaling evaluation by handing Streamline, in order, the options, the per-frame
// constants, the resource tags and the evaluate call, all for viewport 0. The constants, tags and
// evaluation share the token of the frame index, which ties them to the same frame. A step that
// fails ends the sequence with 0, and its log line is capped so that a lasting failure does not
// fill the log. The helpers only translate the bridge's own structures into Streamline's; the
// resource and extent helpers also serve the frame-generation code.
const int kModes[5] = {SL_DLSS_DLAA, SL_DLSS_MAX_QUALITY, SL_DLSS_BALANCED, SL_DLSS_MAX_PERFORMANCE,
                       SL_DLSS_ULTRA_PERFORMANCE};
const char *const kModeNames[5] = {"dlaa", "quality", "balanced", "performance", "ultra"};
const char *const kModelNames[3] = {"cnn (preset F)", "transformer (preset K)", "transformer2 (preset M/L)"};

SlDlssOptions options_of(const SlShimFrame *f, int mode) {
  SlDlssOptions o{};
  o.version = 3;
  o.mode = kModes[mode];
  o.out_w = f->out_w;
  o.out_h = f->out_h;
  o.sharpness = 0;
  o.pre_exposure = 1;
  o.exposure_scale = 1;
  o.color_hdr = false;
  o.auto_exposure = true;
  o.alpha_upscaling = false;
  // Model 0 uses preset F for every mode set here. Model 2 uses M but keeps L for ultra
  // performance, and any other value gets K with L for ultra performance.
  int four = SL_PRESET_K, ultra = SL_PRESET_L;
  if (f->model == 0) four = ultra = SL_PRESET_F;
  else if (f->model == 2) four = SL_PRESET_M;
  o.dlaa_preset = o.quality_preset = o.balanced_preset = o.performance_preset = four;
  o.ultra_performance_preset = ultra;
  o.ultra_quality_preset = SL_PRESET_DEFAULT;
  return o;
}

SlConstants constants_of(const SlShimFrame *f) {
  SlConstants c{};
  c.version = 2;
  memcpy(c.view_to_clip, f->view_to_clip, sizeof c.view_to_clip);
  memcpy(c.clip_to_view, f->clip_to_view, sizeof c.clip_to_view);
  memcpy(c.clip_to_lens_clip, f->identity, sizeof c.clip_to_lens_clip);
  memcpy(c.clip_to_prev_clip, f->clip_to_prev_clip, sizeof c.clip_to_prev_clip);
  memcpy(c.prev_clip_to_clip, f->prev_clip_to_clip, sizeof c.prev_clip_to_clip);
  c.jitter[0] = f->jitter[0];
  c.jitter[1] = f->jitter[1];
  // The scale is the reciprocal of the render size, so a vector of 64 at a width of 1280 becomes
  // 0.05 of the picture. A zero size gives a zero scale instead of a division by zero.
  c.mvec_scale[0] = f->in_w ? 1.0f / (float)f->in_w : 0.0f;
  c.mvec_scale[1] = f->in_h ? 1.0f / (float)f->in_h : 0.0f;
  memcpy(c.cam_pos, f->cam_pos, sizeof c.cam_pos);
  memcpy(c.cam_up, f->cam_up, sizeof c.cam_up);
  memcpy(c.cam_right, f->cam_right, sizeof c.cam_right);
  memcpy(c.cam_fwd, f->cam_fwd, sizeof c.cam_fwd);
  c.cam_near = f->near_plane;
  c.cam_far = f->far_plane;
  c.cam_fov = f->fov;
  c.cam_aspect = f->aspect;
  c.mv_invalid_value = 0;
  c.depth_inverted = false;
  c.camera_motion_included = true;
  c.mv_3d = false;
  c.reset = f->reset != 0;
  c.ortho = f->ortho != 0;
  c.mv_dilated = true;
  c.mv_jittered = false;
  c.min_relative_depth_separation = 40;
  return c;
}

}  // namespace

SlResource sl_shim_resource(const SlShimImage &img) {
  SlResource r{};
  r.version = 1;
  r.type = SL_RES_TEX2D;
  r.native = img.image;
  r.view = img.view;
  r.state = 1;
  r.w = img.w;
  r.h = img.h;
  r.format = img.format;
  r.mips = 1;
  r.layers = 1;
  r.usage = img.usage;
  return r;
}

// The rectangle holds x, y, width, height, while the extent takes y first: {10, 20, 1280, 720}
// becomes {20, 10, 1280, 720}. A null or empty rectangle falls back to the whole output, and a
// zero output size to an empty extent.
SlExtent sl_shim_bb_extent(const i32 *rect, u32 out_w, u32 out_h) {
  if (rect && rect[2] > 0 && rect[3] > 0) return SlExtent{(u32)rect[1], (u32)rect[0], (u32)rect[2], (u32)rect[3]};
  if (out_w && out_h) return SlExtent{0, 0, out_w, out_h};
  return SlExtent{};
}

int sl_shim_evaluate(VkCommandBuffer cb, const SlShimFrame *f) {
  if (!g_sl.init.load() || !g_sl.options || !f) return 0;
  SlFrameToken *token = sl_shim_token(f->frame_index);
  if (!token) return 0;
  // A mode outside 0 to 4 becomes 1, quality, which keeps the table lookups in range.
  const int mode = f->mode >= 0 && f->mode < 5 ? f->mode : 1;
  const SlDlssOptions o = options_of(f, mode);
  int e = g_sl.options(0, &o);
  if (e != 0) {
    if (sl_shim_under_cap(&g_sl.eval_setup_fails)) rt_log("dlss: slDLSSSetOptions failed (%d)", e);
    return 0;
  }
  // Logs only when the model or mode changes. The unclamped model is what gets remembered, so an
  // out-of-range value is reported once and not on every frame.
  if (f->model != g_sl.logged_model || o.mode != g_sl.logged_mode) {
    const int model = f->model >= 0 && f->model < 3 ? f->model : 1;
    rt_log("dlss: Streamline options set — model %s, quality %s, out %ux%u", kModelNames[model], kModeNames[mode],
           f->out_w, f->out_h);
    g_sl.logged_model = f->model;
    g_sl.logged_mode = o.mode;
  }
  const SlConstants c = constants_of(f);
  e = g_sl.ops->set_constants(&c, token, 0);
  if (e != 0) {
    if (sl_shim_under_cap(&g_sl.eval_setup_fails)) rt_log("dlss: slSetConstants failed (%d)", e);
    return 0;
  }
  const SlResource depth = sl_shim_resource(f->depth), mvec = sl_shim_resource(f->mvec),
                   in = sl_shim_resource(f->color_in), out = sl_shim_resource(f->color_out),
                   bias = sl_shim_resource(f->bias);
  const SlExtent render{0, 0, f->in_w, f->in_h}, output{0, 0, f->out_w, f->out_h};
  // Frame generation uses depth and motion vectors at present, after this evaluation. Marking them
  // valid only now makes Streamline keep copies, so the images may be reused before then.
  const int depth_life = f->fg ? SL_ONLY_VALID_NOW : SL_VALID_UNTIL_EVALUATE;
  // Nine is the exact maximum: four fixed tags, four hints that share the bias image, and one back
  // buffer extent. Another tag needs a larger array.
  SlResourceTag tags[9];
  u32 n = 0;
  tags[n++] = SlResourceTag{1, &depth, SL_BUF_DEPTH, depth_life, render};
  tags[n++] = SlResourceTag{1, &mvec, SL_BUF_MVEC, depth_life, render};
  tags[n++] = SlResourceTag{1, &in, SL_BUF_SCALING_IN, SL_VALID_UNTIL_EVALUATE, render};
  tags[n++] = SlResourceTag{1, &out, SL_BUF_SCALING_OUT, SL_VALID_UNTIL_EVALUATE, output};
  if (f->bias.image) {
    for (u32 type : {SL_BUF_BIAS_HINT, SL_BUF_PARTICLE_HINT, SL_BUF_ANIMATED_HINT, SL_BUF_INVALID_DEPTH_MV_HINT})
      tags[n++] = SlResourceTag{1, &bias, type, SL_VALID_UNTIL_EVALUATE, render};
  }
  if (f->fg)
    tags[n++] = SlResourceTag{1, nullptr, SL_BUF_BACKBUFFER, SL_ONLY_VALID_NOW,
                              sl_shim_bb_extent(f->bb_rect, f->out_w, f->out_h)};
  // The tags point at the local resources above, which therefore have to outlive this call.
  e = g_sl.ops->set_tag_for_frame(token, 0, tags, n, cb);
  if (e != 0) {
    if (sl_shim_under_cap(&g_sl.eval_setup_fails)) rt_log("dlss: slSetTagForFrame failed (%d)", e);
    return 0;
  }
  const u32 viewport = 0;
  e = g_sl.ops->evaluate_feature(SL_FEATURE_DLSS, token, &viewport, 1, cb);
  if (e != 0) {
    if (sl_shim_under_cap(&g_sl.eval_fails)) rt_log("dlss: slEvaluateFeature failed (%d)", e);
    return 0;
  }
  return 1;
}
