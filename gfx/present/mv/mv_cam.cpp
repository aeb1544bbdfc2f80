// The camera: found in each draw's vertex uniforms, kept per frame, jittered for the GPU, and
// turned over once per presented frame with the decision whether the history must be reset.
#include <cmath>
#include <cstring>

#include "core/base/host.h"
#include "gfx/present/mv/mv_int.h"
#include "gfx/present/mv/vk_mv.h"

MvState g_mv;

namespace {

// The block's render size as the depth target must match it, truncated to integers; 0 when the
// block gives no usable size.
int block_size(const float *r, u32 *w, u32 *h) {
  const float fw = mv_f(r, 288), fh = mv_f(r, 292);
  if (!(fw >= 1.0f && fw < 65536.0f) || !(fh >= 1.0f && fh < 65536.0f)) return 0;
  *w = (u32)fw, *h = (u32)fh;
  return 1;
}

int size_matches(const VkMvView *v, const float *r) {
  u32 w = 0, h = 0;
  return block_size(r, &w, &h) && v->depth.w == w && v->depth.h == h;
}

void jitter_draw(const VkMvView *v, const float *game) {
  void *copy = mv_seams.snap_bytes(v->ub1.addr, MV_CAM_ROWS);
  plat_mutex_lock(&g_mv.ml);
  if (v->frame >= g_mv.jit_cleared + 600) {
    if (g_mv.jit_cleared)
      rt_log("mv: jitter written into %llu camera block copies, %llu draws without a copy",
             (unsigned long long)g_mv.jit_patched, (unsigned long long)g_mv.jit_nocopy);
    g_mv.jit_patched = g_mv.jit_nocopy = 0;
    g_mv.jit_cleared = v->frame;
  }
  if (!copy) {
    g_mv.jit_nocopy++;
  } else if (copy != g_mv.jit_done || g_mv.jit_frame != v->frame) {
    float jx, jy;
    vk_mv_jitter_px(v->frame, &jx, &jy);
    (void)game;
    mv_jitter_patch((float *)copy, jx, jy);
    mv_seams.snap_patched(copy, MV_CAM_ROWS);
    g_mv.jit_done = copy;
    g_mv.jit_frame = v->frame;
    g_mv.jit_patched++;
  }
  plat_mutex_unlock(&g_mv.ml);
}

}  // namespace

void vk_mv_draw(const VkMvView *v) {
  if (v->ub1.size != MV_CAM_BYTES || !v->ub1.addr || !v->depth.image) return;
  if (!mv_seams.resolves(v->ub1.addr, MV_CAM_ROWS)) return;
  const float *game = (const float *)(uintptr_t)v->ub1.addr;
  // Both the width and the height of the depth target must be the block's: a block whose size
  // does not match (or is 0) is no camera of this pass, and its size is never divided by.
  if (!size_matches(v, game)) return;
  if (mv_jitter_on.load(std::memory_order_relaxed)) jitter_draw(v, game);
  plat_mutex_lock(&g_mv.ml);
  if (g_mv.pend.frame != v->frame) {
    MvCam &c = g_mv.pend;
    memcpy(c.r, game, sizeof c.r);
    c.depth = v->depth.image;
    c.dfmt = v->depth.format;
    c.w = v->depth.w;
    c.h = v->depth.h;
    c.cut = 0;
    c.frame = v->frame;
  }
  plat_mutex_unlock(&g_mv.ml);
}

void vk_mv_frame(u64 frame) {
  mv_settings_once();
  if (vk_mv_armed.load(std::memory_order_acquire) <= 0) return;
  plat_mutex_lock(&g_mv.ml);
  MvCam &p = g_mv.pend;
  if (p.frame == frame) {
    if (g_mv.last.frame && g_mv.last.frame + 1 == frame && g_mv.diff_lines < 8) {
      g_mv.diff_lines++;
      rt_log("mv: frame %llu: previous view-projection differs from the last frame's by %g at most",
             (unsigned long long)frame, (double)mv_prev_vp_diff(p.r, g_mv.last.r));
    }
    p.cut = mv_is_cut(p.r, frame, g_mv.last.r, g_mv.last.frame);
    g_mv.last = p;
    g_mv.ready = p;
  } else {
    g_mv.ready.frame = 0;
  }
  plat_mutex_unlock(&g_mv.ml);
}

MvCam mv_ready_camera(void) {
  plat_mutex_lock(&g_mv.ml);
  MvCam c = g_mv.ready;
  plat_mutex_unlock(&g_mv.ml);
  return c;
}
