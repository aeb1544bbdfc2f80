// The link record an upscaler reads each frame: camera, jitter, reset, depth and the picture
// before the HUD of the frame just finished, with the motion-vector and bias images when the
// output pass is there to make them.
#include <cstring>

#include "gfx/present/mv/mv_dlss_out.h"
#include "gfx/present/mv/mv_int.h"
#include "gfx/present/mv/vk_mv.h"

namespace {
// Zero means no earlier output, so the next record carries reset.
u64 last_frame;  // the frame whose output was made last (present thread only)
VkImageView pic_cur, pic_prev;
}  // namespace

void vk_mv_set_pictures(VkImageView cur, VkImageView prev) {
  pic_cur = cur;
  pic_prev = prev;
}

int vk_mv_frame_inputs(VkCommandBuffer cb, u32 slot, const int *crop, VkMvFrame *f) {
  if (vk_mv_armed.load(std::memory_order_acquire) <= 0) return 0;
  const MvCam cam = mv_ready_camera();
  if (!cam.frame) return 0;
  plat_mutex_lock(&g_mv.ml);
  // The ring holds three pictures: frame 7 sits in slot 1 and its predecessor in slot 0. As slots
  // are reused, the stored frame number must match too, or the picture of three frames earlier
  // would pass.
  const int i = (int)(cam.frame % 3), ip = (int)((cam.frame - 1) % 3);
  const int have_pic = g_ring.ok && g_mv.ring_frame[i] == cam.frame;
  // Frame 1 is excluded because its predecessor would be 0, which is also the mark of an emptied
  // slot.
  const int have_prev = g_ring.ok && cam.frame > 1 && g_mv.ring_frame[ip] == cam.frame - 1;
  const VkImage pic = have_pic ? g_ring.img[i] : VK_NULL_HANDLE;
  const VkImageView pic_v = have_pic ? g_ring.v[i] : VK_NULL_HANDLE;
  const VkImageView prev_v = have_prev ? g_ring.v[ip] : VK_NULL_HANDLE;
  const VkFormat pic_f = g_ring.f;
  plat_mutex_unlock(&g_mv.ml);
  if (!have_pic || !crop || cam.w != (u32)crop[2] || cam.h != (u32)crop[3]) return 0;
  double c[4][4], ci[4][4], p[4][4];
  for (int r = 0; r < 4; r++)
    for (int k = 0; k < 4; k++) c[r][k] = mv_f(cam.r, 48 + 16 * r + 4 * k), p[r][k] = mv_f(cam.r, 384 + 16 * r + 4 * k);
  if (!mv_invert(c, ci)) return 0;
  // History counts only if the directly preceding frame got a record: after 9, frame 10 chains,
  // but if 10 returned early, 11 starts with reset.
  const int chained = last_frame && last_frame + 1 == cam.frame && !cam.cut;
  MvOutArgs a{};
  a.cam = &cam;
  for (int r = 0; r < 4; r++)
    for (int k = 0; k < 4; k++) {
      double s = 0;
      for (int j = 0; j < 4; j++) s += p[r][j] * ci[j][k];
      // Stored column by column: row 1, column 2 of the product lands in m[9].
      a.m[4 * k + r] = (float)s;
    }
  float jx, jy, px, py;
  vk_mv_jitter_px(cam.frame, &jx, &jy);
  vk_mv_jitter_px(cam.frame - 1, &px, &py);
  a.jd[0] = jx - px, a.jd[1] = jy - py;
  a.cur = pic_cur ? pic_cur : pic_v;
  // The override replaces both sides together, so a caller's picture is not compared with one from
  // the ring.
  a.prev = pic_cur ? pic_prev : prev_v;
  a.has_prev = a.prev && chained ? 1.0f : 0.0f;
  a.has_scene = pic_cur && prev_v && a.has_prev > 0.5f ? 1.0f : 0.0f;
  a.scene_cur = pic_v;
  a.scene_prev = prev_v;
  MvOutImages img{};
  // Nothing in f or last_frame has changed yet, so a failed pass leaves the record untouched and
  // breaks the chain for the next frame.
  if (!mv_seams.out_record(cb, &a, &img)) return 0;
  (void)slot;
  memset(f, 0, sizeof *f);
  f->frame = cam.frame;
  f->reset = !chained;
  f->w = cam.w;
  f->h = cam.h;
  f->depth = cam.depth;
  f->depth_fmt = cam.dfmt;
  f->depth_view = img.depth_view;
  f->mv = img.mv;
  f->mv_view = img.mv_view;
  f->bias = img.bias;
  f->bias_view = img.bias_view;
  f->color = pic;
  f->color_view = pic_v;
  f->color_fmt = pic_f;
  f->jitter[0] = jx;
  f->jitter[1] = jy;
  memcpy(f->cam, cam.r, sizeof f->cam);
  last_frame = cam.frame;
  return 1;
}

void mv_dlss_out_reset(void) {
  last_frame = 0;
  pic_cur = pic_prev = VK_NULL_HANDLE;
}
