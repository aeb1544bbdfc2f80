// --probe-vkmem, box reads and writes: a box read must equal the same box cut out of the whole
// deswizzled level, and a box write must change exactly the box's bytes of the storage, for
// plain and block-compressed formats of 2D, array and 3D textures.
#include <cstring>
#include <vector>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/qgx/tex/tex_deswizzle.h"
#include "probes/vkmem_probe_int.h"

namespace vkmem_probe {

namespace {

// Tries eight random boxes on one level and layer. Each write goes into the same storage, so later
// boxes work on what earlier ones left.
int check_box(const qgx_texdesc &d, u32 level, u32 layer) {
  u64 row_bytes, base;
  u32 rows, slices, th, td, bpb;
  if (qgx_deswizzle_geom(&d, level, layer, &row_bytes, &rows, &slices, &base, &th, &td, &bpb)) {
    fail("box geometry");
    return 1;
  }
  qgx_texlayout L;
  qgx_tex_layout(&d, &L);
  std::vector<u8> storage(L.size);
  rnd_fill(storage.data(), storage.size());
  std::vector<u8> lin(row_bytes * rows * slices);
  const u64 cols = row_bytes / bpb;
  for (int box = 0; box < 8; box++) {
    // Position and size count blocks, not texels. The modulo keeps the box inside the level and
    // never empty: with 10 columns and x0 = 7 the width is 1 to 3.
    const u64 x0 = rnd8() % cols;
    const u64 width = rnd8() % (cols - x0) + 1;
    const u32 y0 = rnd8() % rows;
    const u32 height = rnd8() % (rows - y0) + 1;
    const u32 z = slices >= 2 ? rnd8() % slices : 0;
    // x and w are in bytes, while y0 and height stay in block rows. The pitch leaves 8 spare bytes
    // after each row.
    const u64 x = x0 * bpb, w = width * bpb, pitch = w + 8;
    // The same filler in both buffers means a read that touches the spare bytes of a row also
    // fails the comparison.
    std::vector<u8> want(pitch * height, 0xAB), got(pitch * height, 0xAB);

    if (qgx_deswizzle(&d, level, layer, storage.data(), lin.data(), row_bytes)) {
      fail("box deswizzle");
      return 1;
    }
    // Slices lie one after another in lin: with 40 rows, z = 2 and y0 = 5, row 1 of the box is row
    // 86.
    auto at = [&](u32 r) { return &lin[row_bytes * ((u64)rows * z + y0 + r) + x]; };
    for (u32 r = 0; r < height; r++) memcpy(&want[pitch * r], at(r), w);
    if (qgx_texels_box(&d, level, layer, x, y0, z, w, height, storage.data(), got.data(), pitch, 1) ||
        want != got) {
      fail("box read format %#x level %u layer %u box %llu,%u,%u %llux%u", (unsigned)d.format, level, layer,
           (unsigned long long)x, y0, z, (unsigned long long)w, height);
      return 1;
    }

    rnd_fill(got.data(), got.size());
    // Starts from a copy of the storage, so other levels, other layers and padding are compared
    // too and a stray write anywhere shows up.
    std::vector<u8> expect = storage;
    for (u32 r = 0; r < height; r++) memcpy(at(r), &got[pitch * r], w);
    if (qgx_swizzle(&d, level, layer, lin.data(), row_bytes, expect.data())) {
      fail("box swizzle");
      return 1;
    }
    // The last argument picks the direction: 1 above reads the box out of the storage, 0 here
    // writes it in.
    if (qgx_texels_box(&d, level, layer, x, y0, z, w, height, storage.data(), got.data(), pitch, 0) ||
        storage != expect) {
      fail("box write format %#x level %u layer %u box %llu,%u,%u %llux%u", (unsigned)d.format, level, layer,
           (unsigned long long)x, y0, z, (unsigned long long)w, height);
      return 1;
    }
    g_cases++;
  }
  return 0;
}

qgx_texdesc make(i32 format, i32 target, u32 width, u32 height, u32 depth, u32 levels) {
  qgx_texdesc d{};
  d.target = target;
  d.format = format;
  d.width = width;
  d.height = height;
  d.depth = depth;
  d.levels = levels;
  return d;
}

}  // namespace

int test_box(void) {
  // Bytes per block and block width of the five classes: 1x1 blocks of 1, 8 and 16 bytes, 4x4
  // blocks of 8 and 16 bytes.
  struct Class {
    u32 bpb, bw;
    // 0 stands for not found yet, which is why the search below begins at format 1.
    i32 format;
  } classes[5] = {{1, 1, 0}, {8, 1, 0}, {16, 1, 0}, {8, 4, 0}, {16, 4, 0}};
  int found = 0;
  for (i32 f = 1; f <= 511 && found < 5; f++) {
    u32 bw = 0, bh = 0;
    const u32 bpb = (u32)qgx_fmt_bpb(f, &bw, &bh);
    for (Class &c : classes) {
      // Takes the first format that fits each class, and bh == c.bw admits square blocks only.
      if (!c.format && bpb == c.bpb && bw == c.bw && bh == c.bw) {
        c.format = f;
        found++;
      }
    }
  }
  for (const Class &c : classes) {
    if (!c.format) continue;
    const qgx_texdesc a = make(c.format, QGX_TEXTURE_TARGET_2D, 300, 170, 1, 3);
    const qgx_texdesc b = make(c.format, QGX_TEXTURE_TARGET_2D_ARRAY, 96, 80, 3, 2);
    const qgx_texdesc v = make(c.format, QGX_TEXTURE_TARGET_3D, 72, 40, 5, 2);
    // Layer 2 is the last of the array's three. The 3D texture stays at layer 0, its slices being
    // picked by z in check_box. Levels 0 and 1 are both covered.
    if (check_box(a, 0, 0) || check_box(b, 0, 2) || check_box(v, 0, 0) || check_box(a, 1, 0) ||
        check_box(b, 1, 2) || check_box(v, 1, 0))
      return 1;
  }
  return 0;
}

}  // namespace vkmem_probe
