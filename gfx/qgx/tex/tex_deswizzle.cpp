// Whole-level conversion between block-linear storage and rows. Data moves in 16-byte chunks whose
// places inside a GOB are fixed, and the next 64 bytes of a row are in the next tile, so no
// address is computed per byte.
#include <cstring>

#include "gfx/qgx/tex/tex_deswizzle.h"
#include "gfx/qgx/tex/tex_deswizzle_calc.h"

namespace {

// Offsets inside a GOB row of the four 16-byte chunks of a 64-byte segment.
constexpr u32 kSeg[4] = {0, 64, 256, 320};

// The 32 chunks of a GOB in storage order: chunk k holds the 16 bytes at x of row y.
struct Chunk {
  u8 y, x;
};
constexpr Chunk kGob[32] = {
    {0, 0},  {1, 0},  {2, 0},  {3, 0},  {0, 16}, {1, 16}, {2, 16}, {3, 16},
    {4, 0},  {5, 0},  {6, 0},  {7, 0},  {4, 16}, {5, 16}, {6, 16}, {7, 16},
    {0, 32}, {1, 32}, {2, 32}, {3, 32}, {0, 48}, {1, 48}, {2, 48}, {3, 48},
    {4, 32}, {5, 32}, {6, 32}, {7, 32}, {4, 48}, {5, 48}, {6, 48}, {7, 48},
};

template <bool ToLinear>
inline void chunk(u8 *bl, u8 *lin, size_t n) {
  if (ToLinear)
    memcpy(lin, bl, n);
  else
    memcpy(bl, lin, n);
}

// Rows of one GOB row (up to 8 block rows) of one GOB column, 64 bytes or fewer of each.
template <bool ToLinear>
inline void gob_rows(u8 *gob, u8 *const *l, u32 nr, u64 x, u64 bytes) {
  for (u32 r = 0; r < nr; r++) {
    u8 *g = gob + tex_swz::gob_off(0, r);
    u8 *src = l[r] + x;
    for (int k = 0; bytes > (u64)k * 16; k++) {
      const u64 n = bytes - (u64)k * 16;
      chunk<ToLinear>(g + kSeg[k], src + 16 * k, n < 16 ? (size_t)n : 16);
    }
  }
}

// A whole level between block-linear memory at bl (the level's start) and rows at lin. It goes
// GOB by GOB, so that the block-linear side is walked in storage order: whole cache lines in
// sequence, with the rows read or written eight at a time.
template <bool ToLinear>
void bl_copy(u8 *bl, u8 *lin, u64 pitch, u64 row_bytes, u32 rows, u32 slices, u32 th, u32 td) {
  if (!rows) return;
  const tex_swz::Grid g = tex_swz::grid_of(row_bytes, rows, th, td);
  const u64 tile = (u64)QGX_GOB_BYTES << (th + td);
  const u64 full = row_bytes / 64, rest = row_bytes % 64;
  for (u32 z = 0; z < slices; z++) {
    for (u32 y0 = 0; y0 < rows; y0 += 8) {
      const u32 nr = rows - y0 < 8 ? rows - y0 : 8;
      u8 *l[8];
      for (u32 r = 0; r < nr; r++) l[r] = lin + pitch * ((u64)z * rows + y0 + r);
      u8 *gob = bl + tex_swz::bl_offset(g, 0, y0, z);
      for (u64 c = 0; c < full; c++, gob += tile) {
        if (nr < 8) {
          gob_rows<ToLinear>(gob, l, nr, 64 * c, 64);
          continue;
        }
        for (int k = 0; k < 32; k++) chunk<ToLinear>(gob + 16 * k, l[kGob[k].y] + 64 * c + kGob[k].x, 16);
      }
      if (rest) gob_rows<ToLinear>(gob, l, nr, 64 * full, rest);
    }
  }
}

template <bool ToLinear>
int move(const qgx_texdesc *d, u32 level, u32 layer, u8 *storage, u8 *lin, u64 pitch) {
  if (d->flags & (QGX_TEXTURE_FLAGS_LINEAR | QGX_TEXTURE_FLAGS_LINEAR_RENDER_TARGET)) {
    tex_swz::Linear l;
    if (!tex_swz::linear_of(d, level, layer, &l) || pitch < l.row) return -1;
    for (u64 y = 0; y < l.rows; y++) chunk<ToLinear>(storage + l.stride * y, lin + pitch * y, l.row);
    return 0;
  }
  u64 row_bytes, base;
  u32 rows, slices, th, td, bpb;
  if (qgx_deswizzle_geom(d, level, layer, &row_bytes, &rows, &slices, &base, &th, &td, &bpb) || pitch < row_bytes)
    return -1;
  bl_copy<ToLinear>(storage + base, lin, pitch, row_bytes, rows, slices, th, td);
  return 0;
}

}  // namespace

void tex_bl_copy(void *bl, void *lin, u64 pitch, u64 row_bytes, u32 rows, u32 slices, u32 th, u32 td,
                 int to_linear) {
  if (to_linear)
    bl_copy<true>((u8 *)bl, (u8 *)lin, pitch, row_bytes, rows, slices, th, td);
  else
    bl_copy<false>((u8 *)bl, (u8 *)lin, pitch, row_bytes, rows, slices, th, td);
}

int qgx_deswizzle(const qgx_texdesc *d, u32 level, u32 layer, const void *src, void *dst, u64 dst_pitch) {
  return move<true>(d, level, layer, (u8 *)src, (u8 *)dst, dst_pitch);
}

int qgx_swizzle(const qgx_texdesc *d, u32 level, u32 layer, const void *src, u64 src_pitch, void *dst) {
  return move<false>(d, level, layer, (u8 *)dst, (u8 *)src, src_pitch);
}
