// Whole-level conversion between block-linear storage and rows. Data moves in 16-byte chunks whose
// places inside a GOB are fixed, and the next 64 bytes of a row are in the next tile, so no
// address is computed per byte. Where the processor has 32-byte moves, two chunks go as one.
#include <atomic>
#include <cstring>

#include "gfx/qgx/tex/tex_deswizzle.h"
#include "gfx/qgx/tex/tex_deswizzle_calc.h"
#include "gfx/qgx/tex/qgx_tex_int.h"

namespace {

// Offsets inside a GOB row of the four 16-byte chunks of a 64-byte segment.
constexpr u32 kSeg[4] = {0, 64, 256, 320};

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

typedef u8 V16 __attribute__((vector_size(16), aligned(1)));
typedef u8 V32 __attribute__((vector_size(32), aligned(1)));

// 16 bytes from a and 16 from b, stored together at d: one 32-byte move where the processor has
// them, two of 16 bytes elsewhere.
template <bool Wide>
[[gnu::always_inline]] inline void put2(u8 *d, const u8 *a, const u8 *b) {
  if constexpr (Wide) {
    V16 x, y;
    memcpy(&x, a, 16);
    memcpy(&y, b, 16);
    const V32 v = __builtin_shufflevector(x, y, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                          19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    memcpy(d, &v, 32);
  } else {
    memcpy(d, a, 16);
    memcpy(d + 16, b, 16);
  }
}

// One whole GOB (8 rows of 64 bytes) between the GOB at gob and the rows l[0..7] at byte x. Read
// from the GOB, each row's 64 bytes are written in order, from four 16-byte pieces of the GOB;
// written to the GOB, rows go in pairs, whose pieces lie side by side in it.
template <bool ToLinear, bool Wide>
[[gnu::always_inline]] inline void whole_gob(u8 *gob, u8 *const *l, u64 x) {
  if constexpr (ToLinear) {
    for (u32 r = 0; r < 8; r++) {
      const u8 *s = gob + tex_swz::gob_off(0, r);
      u8 *d = l[r] + x;
      put2<Wide>(d, s, s + kSeg[1]);
      put2<Wide>(d + 32, s + kSeg[2], s + kSeg[3]);
    }
  } else {
    for (u32 r = 0; r < 8; r += 2) {
      u8 *d = gob + tex_swz::gob_off(0, r);  // row r + 1 follows 16 bytes further
      const u8 *s0 = l[r] + x, *s1 = l[r + 1] + x;
      for (int k = 0; k < 4; k++) put2<Wide>(d + kSeg[k], s0 + 16 * k, s1 + 16 * k);
    }
  }
}

// A whole level between block-linear memory at bl (the level's start) and rows at lin, eight rows
// (a GOB row) at a time, GOB after GOB along them: the GOB is one run of 512 bytes that the cache
// holds while its rows' 64-byte pieces are read or written whole, and every row is walked from
// its start to its end.
template <bool ToLinear, bool Wide>
[[gnu::always_inline]] inline void bl_walk(u8 *bl, u8 *lin, u64 pitch, u64 row_bytes, u32 rows, u32 slices,
                                           u32 th, u32 td) {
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
        if (nr < 8)
          gob_rows<ToLinear>(gob, l, nr, 64 * c, 64);
        else
          whole_gob<ToLinear, Wide>(gob, l, 64 * c);
      }
      if (rest) gob_rows<ToLinear>(gob, l, nr, 64 * full, rest);
    }
  }
}

#if defined(__x86_64__)
template <bool ToLinear>
__attribute__((target("avx2"))) void bl_copy_wide(u8 *bl, u8 *lin, u64 pitch, u64 row_bytes, u32 rows,
                                                  u32 slices, u32 th, u32 td) {
  bl_walk<ToLinear, true>(bl, lin, pitch, row_bytes, rows, slices, th, td);
}
#endif

int have_wide_moves() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? 1 : 0;
#else
  return 0;
#endif
}

// -1 undecided, 0 16-byte moves, 1 32-byte moves. Racing first callers decide the same.
std::atomic<int> g_wide{-1};

template <bool ToLinear>
void bl_copy(u8 *bl, u8 *lin, u64 pitch, u64 row_bytes, u32 rows, u32 slices, u32 th, u32 td) {
  if (!rows) return;
  int wide = g_wide.load(std::memory_order_relaxed);
  if (wide < 0) {
    wide = have_wide_moves();
    g_wide.store(wide, std::memory_order_relaxed);
  }
#if defined(__x86_64__)
  if (wide) return bl_copy_wide<ToLinear>(bl, lin, pitch, row_bytes, rows, slices, th, td);
#endif
  bl_walk<ToLinear, false>(bl, lin, pitch, row_bytes, rows, slices, th, td);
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

int tex_swz_wide_moves_int(int wide) {
  if (wide > 0 && !have_wide_moves()) return 0;
  g_wide.store(wide < 0 ? -1 : wide, std::memory_order_relaxed);
  return 1;
}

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
