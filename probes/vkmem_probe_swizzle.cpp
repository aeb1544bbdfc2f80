// --probe-vkmem, block-linear copies: the front end's copy routine against a layout written from
// its definition (every shape, padding included), and whole levels of a mip chain through the
// description-driven deswizzle and swizzle.
#include <cstdio>
#include <cstring>
#include <vector>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/qgx/tex/tex_deswizzle.h"
#include "probes/vkmem_probe_int.h"

namespace vkmem_probe {

namespace {

// Compares block-linear copies with a reference that computes the address of one byte at a time.
// test_deswizzle first runs the shapes, where random linear bytes go through tex_bl_copy in both
// directions, then a four-level RGBA8 texture whose random storage is read and written back by
// description. Both halves lean on bl_size for buffer sizes and on ref_swizzle for the expected
// bytes. The first mismatch prints a message and ends the run.
constexpr u32 bpbs[5] = {1, 2, 4, 8, 16};

u64 ceil_div(u64 a, u64 b) { return (a + b - 1) / b; }

// Offset of byte x (0 to 63) of row y (0 to 7) in a 512-byte GOB, made by interleaving bits of x
// and y. For x=37, y=5 the terms are 5 + 16 + 0 + 128 + 256 = 405.
u64 gob_bits(u64 x, u64 y) { return (x & 15) + ((y & 3) << 4) + ((x & 16) << 2) + ((y & 4) << 5) + ((x & 32) << 3); }

// One shape: the copy routine must write exactly the reference's bytes and read them back.
int check_swizzle(u64 row_bytes, u32 rows, u32 slices, u32 th, u32 td, u32 bpb) {
  std::vector<u8> lin(row_bytes * rows * slices);
  rnd_fill(lin.data(), lin.size());
  const u64 n = bl_size(row_bytes, rows, slices, th, td);
  // Both buffers start as 0xEE, so a copy that puts another value into padding also fails the
  // comparison.
  std::vector<u8> ref(n, 0xEE), got(n, 0xEE);
  ref_swizzle(lin.data(), ref.data(), row_bytes, rows, slices, th, td);
  // The block-linear side is the first argument in both directions; the last argument 0 writes it
  // and 1 reads it.
  tex_bl_copy(got.data(), lin.data(), row_bytes, row_bytes, rows, slices, th, td, 0);
  if (ref != got) {
    fail("swizzle bpb=%u th=%u td=%u %llux%ux%u differs from the reference", bpb, th, td,
         (unsigned long long)row_bytes, rows, slices);
    return 1;
  }
  std::vector<u8> back(lin.size(), 0);
  tex_bl_copy(ref.data(), back.data(), row_bytes, row_bytes, rows, slices, th, td, 1);
  if (back != lin) {
    fail("deswizzle bpb=%u th=%u td=%u %llux%ux%u differs from the source", bpb, th, td,
         (unsigned long long)row_bytes, rows, slices);
    return 1;
  }
  g_cases++;
  return 0;
}

int shapes(void) {
  for (u32 bpb : bpbs) {
    for (u32 th = 0; th <= 5; th++) {
      // 61 rows leave the last tile row partly filled at each th, a single texel leaves nearly all
      // of a tile as padding, and 9 rows just spill into a second GOB row.
      if (check_swizzle(37ull * bpb, 61, 1, th, 0, bpb) || check_swizzle(bpb, 1, 1, th, 0, bpb) ||
          check_swizzle(70ull * bpb, 9, 1, th, 0, bpb))
        return 1;
    }
  }
  // Five slices never fill a whole number of tiles 2, 4 or 8 slices deep, so the padding in depth
  // is covered too.
  for (u32 td = 1; td <= 3; td++)
    for (u32 th = 0; th <= 2; th++)
      if (check_swizzle(92, 19, 5, th, td, 4)) return 1;
  return 0;
}

// One level of an RGBA8 mip chain: the storage bytes the reference writes must be the ones the
// deswizzle reads, and swizzling the read rows back must leave the storage as it was.
int whole_level(const qgx_texdesc &d, std::vector<u8> &storage, u32 level) {
  u64 row_bytes, base;
  u32 rows, slices, th, td, bpb;
  if (qgx_deswizzle_geom(&d, level, 0, &row_bytes, &rows, &slices, &base, &th, &td, &bpb)) {
    fail("geometry of level %u", level);
    return 1;
  }
  // The 16 spare bytes per row make the pitch differ from the row size, so a routine that confuses
  // the two is caught.
  const u64 pitch = row_bytes + 16, nrows = (u64)rows * slices;
  std::vector<u8> lin(pitch * nrows, 0);
  if (qgx_deswizzle(&d, level, 0, storage.data(), lin.data(), pitch)) {
    fail("qgx_deswizzle level %u", level);
    return 1;
  }
  std::vector<u8> tight(row_bytes * nrows);
  for (u64 r = 0; r < nrows; r++) memcpy(&tight[r * row_bytes], &lin[r * pitch], row_bytes);
  const u64 n = bl_size(row_bytes, rows, slices, th, td);
  // The same rows go over a 0x00 and a 0xFF background: bytes equal in both were written by the
  // reference, while padding stays different and is skipped, as the random storage has no expected
  // value there.
  std::vector<u8> zeros(n, 0x00), ones(n, 0xFF);
  ref_swizzle(tight.data(), zeros.data(), row_bytes, rows, slices, th, td);
  ref_swizzle(tight.data(), ones.data(), row_bytes, rows, slices, th, td);
  for (u64 i = 0; i < n; i++) {
    if (zeros[i] == ones[i] && zeros[i] != storage[base + i]) {
      fail("level %u differs from the reference at byte %zu", level, (size_t)i);
      return 1;
    }
  }
  // Taken before the swizzle overwrites the storage; the later comparison spans padding as well,
  // which must keep its random bytes.
  const std::vector<u8> saved(storage.begin() + (ptrdiff_t)base, storage.begin() + (ptrdiff_t)(base + n));
  if (qgx_swizzle(&d, level, 0, lin.data(), pitch, storage.data())) {
    fail("qgx_swizzle level %u", level);
    return 1;
  }
  if (memcmp(saved.data(), &storage[base], n) != 0) {
    fail("swizzle round trip level %u", level);
    return 1;
  }
  g_cases++;
  return 0;
}

int whole_texture(void) {
  qgx_texdesc d{};
  d.target = QGX_TEXTURE_TARGET_2D;
  d.format = QGX_FORMAT_RGBA8;
  d.width = 200;
  d.height = 150;
  d.depth = 1;
  d.levels = 4;
  qgx_texlayout L;
  qgx_tex_layout(&d, &L);
  std::vector<u8> storage(L.size);
  rnd_fill(storage.data(), storage.size());
  for (u32 level = 0; level < 4; level++)
    if (whole_level(d, storage, level)) return 1;
  return 0;
}

}  // namespace

u64 bl_size(u64 row_bytes, u32 rows, u32 slices, u32 th, u32 td) {
  // GOBs across, times tile rows, times tile slices, times bytes per tile. For 92 bytes x 19 rows
  // x 5 slices with th=1 and td=2 that is 2 * 2 * 2 * 4096 = 32768.
  return ceil_div(row_bytes, 64) * ceil_div(rows, 8ull << th) * ceil_div(slices, 1ull << td) * (512ull << th << td);
}

void ref_swizzle(const u8 *lin, u8 *bl, u64 row_bytes, u32 rows, u32 slices, u32 th, u32 td) {
  const u64 across = ceil_div(row_bytes, 64), down = ceil_div(rows, 8ull << th);
  const u64 block = 512ull << th << td;
  for (u64 s = 0; s < slices; s++) {
    for (u64 r = 0; r < rows; r++) {
      for (u64 x = 0; x < row_bytes; x++) {
        const u64 bx = x / 64, by = r / (8ull << th), bz = s >> td;
        const u64 gob = ((s & ((1ull << td) - 1)) << th) + ((r / 8) & ((1ull << th) - 1));
        // With 92x19x5, th=1 and td=1, byte x=70 of row 18 in slice 3 is in tile 7 (bx=1, by=1,
        // bz=1), GOB 2, offset 38: 7 * 2048 + 1024 + 38 = 15398.
        const u64 at = ((bz * down + by) * across + bx) * block + gob * 512 + gob_bits(x % 64, r % 8);
        bl[at] = lin[row_bytes * (rows * s + r) + x];
      }
    }
  }
}

int test_deswizzle(void) { return shapes() || whole_texture(); }

}  // namespace vkmem_probe
