// Regions of texels as the game passes them, resolved against the texture's format, and the copies
// that need no GPU: guest storage boxes and zero-filling.
#include <cstring>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/qgx/tex/tex_deswizzle.h"
#include "gfx/vk/tex/texels/texels_int.h"

std::atomic<int> n_log_astc, n_log_read_region, n_log_write, n_log_ds, n_log_pitch, n_log_outside;

int region_of(const tex_t *t, const view_t *v, const QGXcopyRegion *r, i64 row, i64 img, Region *g) {
  u32 bw = 1, bh = 1;
  const int bpb = qgx_fmt_bpb(t->d.format, &bw, &bh);
  if (bpb <= 0) return 0;
  if (r->width <= 0 || r->height <= 0 || r->depth < 0 || r->xoffset < 0 || r->yoffset < 0 || r->zoffset < 0)
    return 0;
  // A negative pitch would walk backwards out of the caller's buffer.
  if (row < 0 || img < 0) return 0;
  if ((u32)r->xoffset % bw || (u32)r->yoffset % bh) return 0;
  Region o{};
  o.level = v && (v->flags & QGX_VIEW_LEVELS) ? v->base_level : 0;
  o.layer0 = v && (v->flags & QGX_VIEW_LAYERS) ? v->min_layer : 0;
  o.nz = r->depth ? r->depth : 1;
  o.is3d = t->d.target == QGX_TEXTURE_TARGET_3D;
  o.bw = (i32)bw;
  o.bh = (i32)bh;
  o.bpb = bpb;
  o.wb = ((u64)r->width + bw - 1) / bw * (u64)bpb;
  o.hb = ((u64)r->height + bh - 1) / bh;
  o.row = row ? (u64)row : o.wb;
  o.img = img ? (u64)img : o.hb * o.row;
  o.x0 = (u64)bpb * ((u32)r->xoffset / bw);
  o.y0 = (u32)r->yoffset / bh;
  *g = o;
  return 1;
}

u64 region_span(const Region *g) { return (u64)(g->nz - 1) * g->img + (g->hb - 1) * g->row + g->wb; }

int storage_texels(const tex_t *t, const QGXcopyRegion *r, const Region *g, u8 *buf, int to_storage) {
  void *storage = reinterpret_cast<void *>(t->mem);
  for (i32 z = 0; z < g->nz; z++) {
    const u32 slice = g->is3d ? (u32)(r->zoffset + z) : 0;
    const u32 layer = g->is3d ? 0 : g->layer0 + (u32)r->zoffset + (u32)z;
    if (qgx_texels_box(&t->d, g->level, layer, g->x0, (u32)g->y0, slice, g->wb, (u32)g->hb, storage,
                       buf + (u64)z * g->img, g->row, !to_storage))
      return 0;
  }
  return 1;
}

void zero_rows(const Region *g, u8 *buf) {
  for (i32 z = 0; z < g->nz; z++)
    for (u64 y = 0; y < g->hb; y++) memset(buf + (u64)z * g->img + y * g->row, 0, g->wb);
}
