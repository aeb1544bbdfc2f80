// The picture the game renders: the camera aspect for windows wider than 16:9 and the output size
// the game's renderer is told instead of its fixed 2560x1440.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/patch/patch.h"
#include "core/patch/patch_int.h"
#include "core/patch/patch_picture_int.h"
#include "gfx/present/gfx_window.h"
#include "sdk/fs/romfs.h"

namespace {

constexpr float ASPECT_16_9 = 1.7777778f;
// A ratio has to be clearly wider than 16:9 to widen the camera, so that a 1366x768 window (which
// is 16:9 give or take a pixel) keeps the game's own camera.
constexpr float WIDE_ABOVE = 1.7877778f;
// The output lines that the renderer can take; outside them the game keeps its own size.
constexpr int LINES_MIN = 360, LINES_MAX = 1439;

int derived_lines(const PictureIn &in, float aspect_out) {
  if (in.win_w <= 0) return in.win_h;
  if (in.picture_fit && strcmp(in.picture_fit, "stretch") == 0) return in.win_h;
  // The height that the picture's aspect fits into the window.
  float a = aspect_out != 0 ? aspect_out : ASPECT_16_9;
  if (a * (float)in.win_h > (float)in.win_w) return (int)((float)in.win_w / a + 0.5f);
  return in.win_h;
}

}  // namespace

float picture_ratio(const char *aspect, int win_w, int win_h) {
  int w = 16, h = 9;
  if (aspect && strcmp(aspect, "window") == 0) {
    w = win_w;
    h = win_h;
  } else if (!aspect || sscanf(aspect, "%d:%d", &w, &h) != 2) {
    w = 16;
    h = 9;
  }
  return w > 0 && h > 0 ? (float)w / (float)h : 0.0f;
}

PictureOut picture_decide(const PictureIn &in) {
  PictureOut o{};
  if (in.aspect_set) {
    float r = picture_ratio(in.aspect, in.win_w, in.win_h);
    o.aspect_out = r > WIDE_ABOVE ? r : 0.0f;
  }
  o.aspect_scale = o.aspect_out / ASPECT_16_9;

  int lines = in.render_lines;
  if (lines == 0) {
    lines = derived_lines(in, o.aspect_out);
    if (lines < LINES_MIN || lines > LINES_MAX) lines = 0;
  }
  o.lines = lines;

  if ((lines == 0 && o.aspect_out == 0) || (in.output_patch && strcmp(in.output_patch, "0") == 0)) return o;
  o.height = lines != 0 ? (u32)lines : 1440u;
  u32 w = 0;
  if (o.aspect_out != 0) {
    w = (u32)std::lround((double)o.height * (double)o.aspect_out);
    w += w & 1;
  }
  if (w == 0) w = o.height * 16 / 9;
  o.width = w;
  o.output_on = 1;
  return o;
}

int patch_set_index(const RtGame *g, const char *name) {
  for (int i = 0; i < g->npatch_sets; ++i) {
    if (g->patch_sets[i].name && strcmp(g->patch_sets[i].name, name) == 0) return i;
  }
  return -1;
}

void picture_apply(const RtGame *g) {
  const int aspect_set = patch_set_index(g, "aspect");
  const int output_set = patch_set_index(g, "output");
  PictureIn in{};
  in.aspect_set = aspect_set >= 0;
  in.aspect = cfg_value("KZV_ASPECT");
  in.render_lines = romfs_render_lines();
  in.picture_fit = cfg_value("KZV_PICTURE_FIT");
  in.output_patch = cfg_get("KZV_OUTPUT_PATCH");
  // The window is asked only when a decision needs it: in full screen that starts video. The
  // camera needs it when it follows the window; the output size when the game has the set, the
  // set is not turned off, and no resolution gives the lines.
  const bool output_wanted = output_set >= 0 && !(in.output_patch && strcmp(in.output_patch, "0") == 0);
  if ((in.aspect_set && strcmp(in.aspect, "window") == 0) || (output_wanted && in.render_lines == 0)) {
    int w = 0, h = 0;
    if (gfx_window_shape(&w, &h)) {
      in.win_w = w;
      in.win_h = h;
    }
  }
  const PictureOut o = picture_decide(in);

  if (!in.aspect_set && strcmp(in.aspect, "16:9") != 0) {
    rt_log("patches: KZV_ASPECT %s has no effect on game version %s (no aspect set)", in.aspect, rt_version()->display);
  }
  aspect_out = o.aspect_out;
  aspect_scale = o.aspect_scale;
  gfx_aspect_set(o.aspect_out);
  if (aspect_set >= 0) rt_patch_switch(aspect_set, o.aspect_out != 0);
  if (o.aspect_out != 0) {
    rt_log("patches: camera aspect %.3f, x%.3f over 16:9 (KZV_ASPECT %s)", o.aspect_out, o.aspect_scale, in.aspect);
  }

  if (output_set < 0) return;
  if (!o.output_on) {
    rt_patch_switch(output_set, 0);
    return;
  }
  u8 *page = reinterpret_cast<u8 *>(g->patch_page);
  memcpy(page + PATCH_OUT_WIDTH, &o.width, 4);
  memcpy(page + PATCH_OUT_HEIGHT, &o.height, 4);
  rt_patch_switch(output_set, 1);
  // The window's lines as the decision saw them: 0 when it did not need to ask.
  rt_log("patches: game output %ux%u instead of 2560x1440 (KZV_RESOLUTION %s, KZV_ASPECT %s, window lines %d)",
         o.width, o.height, cfg_value("KZV_RESOLUTION"), in.aspect, in.win_h);
}
