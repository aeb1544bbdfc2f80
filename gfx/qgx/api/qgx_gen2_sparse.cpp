// Sparse tile layouts of textures and texture builders. A tile is 64 KiB; its shape in format
// blocks depends only on the block size, so the layout follows from the description alone.
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_gen2.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

struct Shape {
  u32 w, h, d;
};
// Indexed by log2 of the block size rounded up to a power of two (1 to 16 bytes): the standard
// sparse image block shapes, so the back end's tiles and the game's agree.
constexpr Shape shape2d[5] = {{256, 256, 1}, {256, 128, 1}, {128, 128, 1}, {128, 64, 1}, {64, 64, 1}};
constexpr Shape shape3d[5] = {{64, 32, 32}, {32, 32, 32}, {32, 32, 16}, {32, 16, 16}, {16, 16, 16}};

// The level's extent along one axis; shifts of 32 or more leave 1, as halving would.
u32 level_extent(u32 size, u32 level) { return level < 32 && (size >> level) > 1 ? size >> level : 1; }

sparse_layout sparse_tile_layout(const qgx_texdesc *d) {
  u32 bw = 1, bh = 1;
  int bpb = qgx_fmt_bpb(d->format, &bw, &bh);
  if (bpb <= 0) rt_fatal("qgx2: sparse tile layout of unknown format %#x", d->format);
  if (d->samples > 1) rt_fatal("qgx2: sparse tile layout of a %d-sample texture", d->samples);
  int k = 0;
  while (k < 5 && (1 << k) < bpb) ++k;
  if (k == 5) rt_fatal("qgx2: sparse tile layout of %d-byte blocks", bpb);
  bool is3d = d->target == QGX_TEXTURE_TARGET_3D;
  Shape s = is3d ? shape3d[k] : shape2d[k];
  sparse_layout o{0, (i32)(bw * s.w), (i32)(bh * s.h), (i32)s.d};
  for (u32 l = 0; l < d->levels; ++l) {
    u32 lw = level_extent(d->width, l), lh = level_extent(d->height, l);
    u32 ld = is3d ? level_extent(d->depth, l) : 1;
    if (lw < (u32)o.width || lh < (u32)o.height || ld < (u32)o.depth) break;
    o.levels = (i32)(l + 1);
  }
  return o;
}

void put(Cpu *c, const sparse_layout &o) {
  if (auto *p = arg_p<sparse_layout>(c, 1)) *p = o;
}

// x0 texture, x1 where the layout goes.
void texture_layout(Cpu *c) {
  sparse_layout o = sparse_tile_layout(&arg_p<const tex_t>(c, 0)->d);
  if (rt_trace & RT_TRACE_GFX)
    rt_log("qgx: TextureGetSparseTileLayout: %d levels, tile %dx%dx%d", o.levels, o.width, o.height, o.depth);
  put(c, o);
}

// x0 texture builder, x1 where the layout goes.
void builder_layout(Cpu *c) { put(c, sparse_tile_layout(&arg_p<const tex_builder_t>(c, 0)->d)); }

}  // namespace

void qgx_sparse_tile_layout(const qgx_texdesc *d, i32 out[4]) {
  sparse_layout o = sparse_tile_layout(d);
  memcpy(out, &o, sizeof o);
}

QGX_ENTRY(qgxTextureGetSparseTileLayout, texture_layout);
QGX_ENTRY(qgxTextureBuilderGetSparseTileLayout, builder_layout);
