// Object motion: which draws of the depth pre-pass are captured, and their bookkeeping per frame
// slot. The re-run itself is recorded by the transform-feedback recorder after the lock is released.
#include "core/base/host.h"
#include "gfx/present/mv/mv_int.h"
#include "gfx/present/mv/vk_mv.h"

namespace {

int eligible(const VkMvView *v, const VkMvDraw *d) {
  return d->vs && d->lay && d->instances <= 1 && d->triangles && v->depth_write && v->depth.image && d->count > 0;
}

}  // namespace

int vk_mv_capture(const VkMvView *v, const VkMvDraw *d) {
  if (!eligible(v, d)) return 0;
  int captured = 0;
  u32 first = 0, slot_i = 0;
  plat_mutex_lock(&g_mv.ml);
  if (g_mv.pend.frame == v->frame && g_mv.pend.depth == v->depth.image && g_mv.pend.w == v->depth.w) {
    if (!g_mv.x_tried) {
      g_mv.x_tried = 1;
      g_mv.x_ok = mv_seams.xfb_ready();
    }
    if (g_mv.x_ok) {
      slot_i = (u32)(v->frame % MV_SLOTS);
      MvSlot &s = g_mv.slot[slot_i];
      if (s.frame != v->frame) s.frame = v->frame, s.n = 0, s.used = 0;
      g_mv.draws++;
      if (s.n < (int)MV_CAPS && (u64)s.used + (u64)d->count <= MV_SLOT_VERTS) {
        const u64 g = mv_geom_key(d->ibuf, (u64)(u32)d->count, (u64)(i64)d->base_vertex, v->vb0);
        u64 occ = 0;
        for (int i = 0; i < s.n; i++)
          if ((s.caps[i].key & ~0xFFull) == g) occ++;
        MvCap &cap = s.caps[s.n];
        cap = MvCap{};
        cap.key = g | (occ & 0xFF);
        cap.first = s.used;
        cap.count = (u32)d->count;
        cap.order = v->order;
        if (v->ub3.size == 192 && v->ub3.addr && mv_seams.resolves(v->ub3.addr, 48)) {
          const float *o = (const float *)(uintptr_t)v->ub3.addr;
          cap.t[0] = o[3], cap.t[1] = o[7], cap.t[2] = o[11];
          cap.has_t = 1;
        }
        first = s.used;
        s.n++;
        s.used += (u32)d->count;
        g_mv.captured++;
        captured = 1;
      }
      if (g_mv.draws >= 600000) {
        rt_log("mv: object capture: %llu of %llu pre-pass draws captured, %llu without a capture pipeline, %d pipelines",
               (unsigned long long)g_mv.captured, (unsigned long long)g_mv.draws, (unsigned long long)g_mv.no_pipe,
               mv_capture_npipes());
        g_mv.draws = g_mv.captured = g_mv.no_pipe = 0;
      }
    }
  }
  plat_mutex_unlock(&g_mv.ml);
  if (!captured) return 0;
  const int n = mv_seams.xfb_record(v, d, slot_i, first);
  if (!n) {
    // No capture pipeline for this shader and pass: the slot keeps the entry's vertices unused
    // but the object is not paired.
    plat_mutex_lock(&g_mv.ml);
    MvSlot &s = g_mv.slot[slot_i];
    for (int i = 0; i < s.n; i++)
      if (s.frame == v->frame && s.caps[i].first == first && s.caps[i].order == v->order) s.caps[i].count = 0;
    g_mv.no_pipe++;
    g_mv.captured--;
    plat_mutex_unlock(&g_mv.ml);
  }
  return n;
}
