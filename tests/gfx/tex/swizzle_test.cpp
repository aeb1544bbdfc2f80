#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/qgx/tex/qgx_tex_int.h"
#include "gfx/qgx/tex/tex_deswizzle.h"
#include "tests/gfx/tex/swizzle_ref.h"
#include "tests/gfx/tex/tex_cases.h"

namespace {

constexpr u8 kUntouched = 0xEE;

std::vector<u8> random_bytes(size_t n, u32 seed) {
  std::mt19937 rng(seed);
  std::vector<u8> b(n);
  for (u8 &x : b) x = (u8)rng();
  return b;
}

u64 storage_size(const qgx_texdesc &d) {
  qgx_texlayout L;
  qgx_tex_layout(&d, &L);
  return L.size;
}

struct Geom {
  u64 row_bytes = 0, base = 0;
  u32 rows = 0, slices = 0, th = 0, td = 0, bpb = 0;
};

int geom(const qgx_texdesc &d, u32 level, u32 layer, Geom *g) {
  return qgx_deswizzle_geom(&d, level, layer, &g->row_bytes, &g->rows, &g->slices, &g->base, &g->th, &g->td, &g->bpb);
}

TEST(TexSwizzle, AddressOfBytesInAGob) {
  const struct {
    u64 x;
    u32 y, th, td;
    u64 want;
  } cases[] = {
      {0, 0, 0, 0, 0},   {16, 0, 0, 0, 64},      {32, 0, 0, 0, 256},     {63, 0, 0, 0, 335},
      {0, 1, 0, 0, 16},  {0, 4, 0, 0, 128},      {0, 8, 1, 0, 512},      {0, 8, 3, 2, 512},
      {0, 8, 0, 0, 4 * 512},  // the next tile row: 4 tiles across 200 bytes
      {64, 0, 0, 0, 512}, {64, 0, 2, 0, 2048}, {64, 0, 1, 3, 8192},
  };
  for (const auto &c : cases)
    EXPECT_EQ(qgx_bl_offset(c.x, c.y, 0, 200, 64, c.th, c.td), c.want)
        << "x " << c.x << " y " << c.y << " th " << c.th << " td " << c.td;
}

// Every byte of levels of many shapes against the definition; the bytes of a level whose rows
// and columns fill whole tiles are a permutation of the level's storage.
TEST(TexSwizzle, AddressMatchesTheDefinition) {
  const struct {
    u64 row_bytes;
    u32 rows, slices, th, td;
  } levels[] = {{64, 8, 1, 0, 0},  {200, 9, 1, 0, 0},  {72, 40, 1, 2, 0}, {256, 128, 1, 4, 0},
                {64, 16, 16, 0, 4}, {48, 20, 7, 1, 2}, {640, 40, 1, 2, 0}, {128, 64, 4, 3, 1}};
  for (const auto &l : levels) {
    const u64 tiles_x = (l.row_bytes + 63) / 64, tiles_y = (l.rows + (8u << l.th) - 1) / (8u << l.th);
    const u64 slice_groups = (l.slices + (1u << l.td) - 1) >> l.td;
    const u64 bytes = tiles_x * tiles_y * slice_groups * (512ull << (l.th + l.td));
    std::vector<u8> seen(bytes, 0);
    u64 hits = 0;
    for (u32 z = 0; z < l.slices; z++)
      for (u32 y = 0; y < l.rows; y++)
        for (u64 x = 0; x < l.row_bytes; x++) {
          const u64 got = qgx_bl_offset(x, y, z, l.row_bytes, l.rows, l.th, l.td);
          ASSERT_EQ(got, ref_bl_offset(x, y, z, l.row_bytes, l.rows, l.th, l.td)) << x << "," << y << "," << z;
          ASSERT_LT(got, bytes);
          ASSERT_EQ(seen[got]++, 0) << "two bytes at " << got;
          hits++;
        }
    if (l.row_bytes % 64 == 0 && l.rows % (8u << l.th) == 0 && l.slices % (1u << l.td) == 0) EXPECT_EQ(hits, bytes);
  }
}

TEST(TexSwizzle, LevelGeometry) {
  qgx_texdesc astc = tex_2d(133, 50, 50);
  const struct {
    const char *what;
    qgx_texdesc d;
    u32 level, layer;
    Geom want;
  } cases[] = {
      {"RGBA8 level 0", tex_2d(37, 40, 9, 6), 0, 0, {160, 0, 9, 1, 0, 0, 4}},
      {"RGBA8 level 2", tex_2d(37, 40, 9, 6), 2, 0, {40, 4096, 2, 1, 0, 0, 4}},
      {"BC3 level 1", tex_2d(72, 160, 160, 8), 1, 0, {320, 40960, 20, 1, 2, 0, 16}},
      {"3D level 1", tex_of(QGX_TEXTURE_TARGET_3D, 37, 32, 32, 16, 5), 1, 0, {64, 65536, 16, 8, 0, 3, 4}},
      {"2D array layer 2", tex_of(QGX_TEXTURE_TARGET_2D_ARRAY, 37, 64, 64, 3), 0, 2, {256, 32768, 64, 1, 3, 0, 4}},
      {"1D array layer 3", tex_of(QGX_TEXTURE_TARGET_1D_ARRAY, 37, 50, 4, 1), 0, 3, {200, 6144, 1, 1, 0, 0, 4}},
      {"cube face 5", tex_of(QGX_TEXTURE_TARGET_CUBEMAP, 37, 16, 16, 1), 0, 5, {64, 5120, 16, 1, 1, 0, 4}},
      {"ASTC 12x10", astc, 0, 0, {80, 0, 5, 1, 0, 0, 16}},
  };
  for (const auto &c : cases) {
    Geom g;
    ASSERT_EQ(geom(c.d, c.level, c.layer, &g), 0) << c.what;
    EXPECT_EQ(g.row_bytes, c.want.row_bytes) << c.what;
    EXPECT_EQ(g.rows, c.want.rows) << c.what;
    EXPECT_EQ(g.slices, c.want.slices) << c.what;
    EXPECT_EQ(g.base, c.want.base) << c.what;
    EXPECT_EQ(g.th, c.want.th) << c.what;
    EXPECT_EQ(g.td, c.want.td) << c.what;
    EXPECT_EQ(g.bpb, c.want.bpb) << c.what;
  }
}

std::string name_of(const qgx_texdesc &d) {
  char b[96];
  snprintf(b, sizeof b, "target %d format %d %ux%ux%u levels %u", d.target, d.format, d.width, d.height, d.depth,
           d.levels);
  return b;
}

u32 layers_of(const qgx_texdesc &d) {
  qgx_texlayout L;
  qgx_tex_layout(&d, &L);
  return L.layers;
}

// Every shape's levels and layers both ways, on the moves the copies are set to.
void whole_levels_against_the_definition() {
  u32 seed = 1;
  for (const qgx_texdesc &d : tex_shapes()) {
    const u64 size = storage_size(d);
    ASSERT_GT(size, 0u) << name_of(d);
    for (u32 layer = 0; layer < layers_of(d); layer++) {
      for (u32 level = 0; level < (d.levels ? d.levels : 1); level++) {
        SCOPED_TRACE(name_of(d) + " level " + std::to_string(level) + " layer " + std::to_string(layer));
        Geom g;
        ASSERT_EQ(geom(d, level, layer, &g), 0);
        const u64 pitch = g.row_bytes + 7;
        const size_t lin_bytes = pitch * g.rows * g.slices;

        // Reading: every byte from its address; the padding after each row stays as it was.
        const std::vector<u8> storage = random_bytes(size, seed++);
        std::vector<u8> lin(lin_bytes, kUntouched);
        ASSERT_EQ(qgx_deswizzle(&d, level, layer, storage.data(), lin.data(), pitch), 0);
        std::vector<u8> is_level(size, 0);
        for (u32 z = 0; z < g.slices; z++)
          for (u32 y = 0; y < g.rows; y++) {
            const u8 *row = lin.data() + pitch * (z * g.rows + y);
            for (u64 x = 0; x < g.row_bytes; x++) {
              const u64 at = g.base + ref_bl_offset(x, y, z, g.row_bytes, g.rows, g.th, g.td);
              ASSERT_LT(at, size);
              ASSERT_EQ(row[x], storage[at]) << x << "," << y << "," << z;
              is_level[at] = 1;
            }
            for (u64 x = g.row_bytes; x < pitch; x++) ASSERT_EQ(row[x], kUntouched);
          }

        // Writing: the same bytes back to the same addresses and nowhere else.
        const std::vector<u8> src = random_bytes(lin_bytes, seed++);
        std::vector<u8> out(size, kUntouched);
        ASSERT_EQ(qgx_swizzle(&d, level, layer, src.data(), pitch, out.data()), 0);
        for (u64 i = 0; i < size; i++)
          if (!is_level[i]) ASSERT_EQ(out[i], kUntouched) << "byte " << i << " is not the level's";
        std::vector<u8> back(lin_bytes, kUntouched);
        ASSERT_EQ(qgx_deswizzle(&d, level, layer, out.data(), back.data(), pitch), 0);
        for (u64 r = 0; r < (u64)g.rows * g.slices; r++)
          ASSERT_EQ(memcmp(back.data() + r * pitch, src.data() + r * pitch, g.row_bytes), 0) << "row " << r;
      }
    }
  }
}

// With 16-byte moves and, where the processor has them, 32-byte moves.
TEST(TexSwizzle, WholeLevelsAgainstTheDefinition) {
  for (int wide : {0, 1}) {
    if (!tex_swz_wide_moves_int(wide)) continue;
    SCOPED_TRACE(wide ? "32-byte moves" : "16-byte moves");
    whole_levels_against_the_definition();
  }
  tex_swz_wide_moves_int(-1);
}

// Boxes at odd places: each byte of a box read from its address, and a box written changes its
// own bytes and nothing else.
TEST(TexSwizzle, BoxesAgainstTheDefinition) {
  std::mt19937 rng(5);
  for (const qgx_texdesc &d : tex_shapes()) {
    const u64 size = storage_size(d);
    const std::vector<u8> storage = random_bytes(size, rng());
    for (u32 level = 0; level < (d.levels ? d.levels : 1); level++) {
      const u32 layer = layers_of(d) - 1;
      Geom g;
      ASSERT_EQ(geom(d, level, layer, &g), 0);
      for (int k = 0; k < 12; k++) {
        const u64 x = rng() % g.row_bytes, wb = 1 + rng() % (g.row_bytes - x);
        const u32 y = rng() % g.rows, h = 1 + rng() % (g.rows - y), z = rng() % g.slices;
        SCOPED_TRACE(name_of(d) + " level " + std::to_string(level) + " box " + std::to_string(x) + "+" +
                     std::to_string(wb) + ", " + std::to_string(y) + "+" + std::to_string(h) + ", z " +
                     std::to_string(z));
        const u64 pitch = wb + (k & 3);
        std::vector<u8> box(pitch * h, kUntouched);
        ASSERT_EQ(qgx_texels_box(&d, level, layer, x, y, z, wb, h, (void *)storage.data(), box.data(), pitch, 1), 0);
        std::vector<u8> written = storage;
        const std::vector<u8> fresh = random_bytes(pitch * h, rng());
        ASSERT_EQ(qgx_texels_box(&d, level, layer, x, y, z, wb, h, written.data(), (void *)fresh.data(), pitch, 0), 0);
        std::vector<u8> expect = storage;
        for (u32 r = 0; r < h; r++)
          for (u64 i = 0; i < wb; i++) {
            const u64 at = g.base + ref_bl_offset(x + i, y + r, z, g.row_bytes, g.rows, g.th, g.td);
            ASSERT_EQ(box[pitch * r + i], storage[at]) << "read " << i << "," << r;
            expect[at] = fresh[pitch * r + i];
          }
        ASSERT_TRUE(written == expect) << "the write changed bytes outside its box";
      }
    }
  }
}

TEST(TexSwizzle, BoxFromTheMiddleOfAChunk) {
  // 20 bytes from byte 10 of row 3: bytes 10-15 in the first 16-byte chunk, 16-29 in the second.
  const qgx_texdesc d = tex_2d(37, 16, 8);
  std::vector<u8> storage(storage_size(d));
  for (size_t i = 0; i < storage.size(); i++) storage[i] = (u8)i;
  u8 box[20];
  ASSERT_EQ(qgx_texels_box(&d, 0, 0, 10, 3, 0, 20, 1, storage.data(), box, 20, 1), 0);
  for (int i = 0; i < 6; i++) EXPECT_EQ(box[i], 48 + 10 + i);  // row 3 at 48
  for (int i = 6; i < 20; i++) EXPECT_EQ(box[i], (u8)(64 + 48 + i - 6));
}

TEST(TexSwizzle, EmptyAndOutsideBoxes) {
  const qgx_texdesc d = tex_of(QGX_TEXTURE_TARGET_3D, 37, 20, 10, 3);  // rows of 80 bytes
  std::vector<u8> storage(storage_size(d), kUntouched);
  std::vector<u8> rows(4096, kUntouched);
  const struct {
    const char *what;
    u64 x;
    u32 y, z;
    u64 wb;
    u32 h;
    u64 pitch;
    int result;
  } cases[] = {
      {"no rows", 0, 0, 0, 80, 0, 80, 0},
      {"no bytes", 80, 7, 2, 0, 3, 0, 0},
      {"whole slice", 0, 0, 2, 80, 10, 80, 0},
      {"one row, pitch 0", 8, 9, 0, 72, 1, 0, 0},
      {"past the row", 1, 0, 0, 80, 1, 80, -1},
      {"past the rows", 0, 9, 0, 4, 2, 4, -1},
      {"past the slices", 0, 0, 3, 4, 1, 4, -1},
      {"x wraps around", ~0ull - 2, 0, 0, 5, 1, 5, -1},
      {"width wraps around", 4, 0, 0, ~0ull - 2, 1, 0, -1},
      {"y wraps around", 0, 0xFFFFFFFFu, 0, 4, 2, 4, -1},
      {"rows would overlap", 0, 0, 0, 16, 2, 15, -1},
  };
  for (const auto &c : cases) {
    for (int to_linear : {0, 1}) {
      EXPECT_EQ(qgx_texels_box(&d, 0, 0, c.x, c.y, c.z, c.wb, c.h, storage.data(), rows.data(), c.pitch, to_linear),
                c.result)
          << c.what << " to_linear " << to_linear;
      if (c.result) {
        for (u8 b : storage) ASSERT_EQ(b, kUntouched) << c.what;
        for (u8 b : rows) ASSERT_EQ(b, kUntouched) << c.what;
      }
    }
  }
}

// What cannot be converted is refused before a byte moves.
TEST(TexSwizzle, RefusedTextures) {
  const u32 M = 0xFFFFFFFFu;
  const struct {
    const char *what;
    qgx_texdesc d;
    u32 level, layer;
  } cases[] = {
      {"multisample", tex_of(QGX_TEXTURE_TARGET_2D_MULTISAMPLE, 37, 16, 16, 1), 0, 0},
      {"multisample array", tex_of(QGX_TEXTURE_TARGET_2D_MULTISAMPLE_ARRAY, 37, 16, 16, 2), 0, 0},
      {"buffer", tex_of(QGX_TEXTURE_TARGET_BUFFER, 37, 16, 1, 1), 0, 0},
      {"two samples on a 2D target", with_samples(tex_2d(37, 16, 16), 2), 0, 0},
      {"unknown format", tex_2d(0, 16, 16), 0, 0},
      {"format 157", tex_2d(157, 16, 16), 0, 0},
      {"level past the chain", tex_2d(37, 16, 16, 3), 3, 0},
      {"levels 0 has one level", tex_2d(37, 16, 16, 0), 1, 0},
      {"layer past the array", tex_of(QGX_TEXTURE_TARGET_2D_ARRAY, 37, 16, 16, 4), 0, 4},
      {"layer of a 2D texture", tex_2d(37, 16, 16), 0, 1},
      {"seventh cube face", tex_of(QGX_TEXTURE_TARGET_CUBEMAP, 37, 16, 16, 1), 0, 6},
      {"storage past 64 bits", tex_of(QGX_TEXTURE_TARGET_2D_ARRAY, 1, M, 0x80000000u, 2), 0, 1},
      {"linear level 1", with_flags(tex_2d(37, 16, 16, 2), QGX_TEXTURE_FLAGS_LINEAR), 1, 0},
      {"linear layer 1", with_flags(tex_of(QGX_TEXTURE_TARGET_2D_ARRAY, 37, 16, 16, 2), QGX_TEXTURE_FLAGS_LINEAR), 0, 1},
      {"linear array", with_flags(tex_of(QGX_TEXTURE_TARGET_2D_ARRAY, 37, 16, 16, 2), QGX_TEXTURE_FLAGS_LINEAR), 0, 0},
      {"linear 3D", with_flags(tex_of(QGX_TEXTURE_TARGET_3D, 37, 16, 16, 2), QGX_TEXTURE_FLAGS_LINEAR), 0, 0},
      {"linear two samples", with_samples(with_flags(tex_2d(37, 16, 16), QGX_TEXTURE_FLAGS_LINEAR), 2), 0, 0},
      {"linear unknown format", with_flags(tex_2d(200, 16, 16), QGX_TEXTURE_FLAGS_LINEAR_RENDER_TARGET), 0, 0},
      {"linear stride shorter than a row", [] {
         qgx_texdesc d = with_flags(tex_2d(37, 16, 16), QGX_TEXTURE_FLAGS_LINEAR);
         d.stride = 60;
         return d;
       }(), 0, 0},
      // Its storage has no rows (0 bytes), although blocks would cover one.
      {"linear of height 0", with_flags(tex_2d(37, 16, 0), QGX_TEXTURE_FLAGS_LINEAR), 0, 0},
  };
  std::vector<u8> storage(1 << 16, kUntouched), rows(1 << 16, kUntouched);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(qgx_deswizzle(&c.d, c.level, c.layer, storage.data(), rows.data(), 4096), -1);
    EXPECT_EQ(qgx_swizzle(&c.d, c.level, c.layer, rows.data(), 4096, storage.data()), -1);
    EXPECT_EQ(qgx_texels_box(&c.d, c.level, c.layer, 0, 0, 0, 4, 1, storage.data(), rows.data(), 4, 0), -1);
    EXPECT_EQ(qgx_texels_box(&c.d, c.level, c.layer, 0, 0, 0, 4, 1, storage.data(), rows.data(), 4, 1), -1);
    if (!(c.d.flags & (QGX_TEXTURE_FLAGS_LINEAR | QGX_TEXTURE_FLAGS_LINEAR_RENDER_TARGET))) {
      Geom g;
      EXPECT_EQ(geom(c.d, c.level, c.layer, &g), -1);
    }
    for (u8 b : storage) ASSERT_EQ(b, kUntouched);
    for (u8 b : rows) ASSERT_EQ(b, kUntouched);
  }
}

TEST(TexSwizzle, PitchShorterThanARowIsRefused) {
  const qgx_texdesc d = tex_2d(37, 40, 9);
  std::vector<u8> storage(storage_size(d), kUntouched), rows(4096, kUntouched);
  EXPECT_EQ(qgx_deswizzle(&d, 0, 0, storage.data(), rows.data(), 159), -1);
  EXPECT_EQ(qgx_swizzle(&d, 0, 0, rows.data(), 159, storage.data()), -1);
  for (u8 b : storage) ASSERT_EQ(b, kUntouched);
  for (u8 b : rows) ASSERT_EQ(b, kUntouched);
  EXPECT_EQ(qgx_deswizzle(&d, 0, 0, storage.data(), rows.data(), 160), 0);
}

// Pitch-linear textures are plain rows at the storage's stride, through the same entries.
TEST(TexSwizzle, PitchLinearRows) {
  const struct {
    const char *what;
    i32 target, flags, format;
    u32 w, h, stride;
    u64 row, rows, step;
  } cases[] = {
      {"linear", QGX_TEXTURE_TARGET_2D, QGX_TEXTURE_FLAGS_LINEAR, 37, 40, 4, 0, 160, 4, 160},
      {"render target", QGX_TEXTURE_TARGET_2D, QGX_TEXTURE_FLAGS_LINEAR_RENDER_TARGET, 37, 40, 4, 0, 160, 4, 256},
      {"given stride", QGX_TEXTURE_TARGET_RECTANGLE, QGX_TEXTURE_FLAGS_LINEAR, 37, 10, 5, 44, 40, 5, 44},
      {"BC rows of blocks", QGX_TEXTURE_TARGET_2D, QGX_TEXTURE_FLAGS_LINEAR, 72, 40, 8, 0, 160, 2, 160},
      {"1D", QGX_TEXTURE_TARGET_1D, QGX_TEXTURE_FLAGS_LINEAR, 37, 33, 9, 0, 132, 1, 160},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    qgx_texdesc d = tex_of(c.target, c.format, c.w, c.h, 1);
    d.flags = c.flags;
    d.stride = c.stride;
    const u64 size = storage_size(d);
    ASSERT_GE(size, c.step * (c.rows - 1) + c.row);
    const std::vector<u8> storage = random_bytes(size, 3);
    const u64 pitch = c.row + 3;
    std::vector<u8> lin(pitch * c.rows, kUntouched);
    ASSERT_EQ(qgx_deswizzle(&d, 0, 0, storage.data(), lin.data(), pitch), 0);
    for (u64 y = 0; y < c.rows; y++) {
      EXPECT_EQ(memcmp(lin.data() + pitch * y, storage.data() + c.step * y, c.row), 0) << "row " << y;
      for (u64 x = c.row; x < pitch; x++) EXPECT_EQ(lin[pitch * y + x], kUntouched);
    }
    std::vector<u8> out(size, kUntouched);
    ASSERT_EQ(qgx_swizzle(&d, 0, 0, lin.data(), pitch, out.data()), 0);
    for (u64 i = 0; i < size; i++) {
      const bool in_row = i / c.step < c.rows && i % c.step < c.row;
      ASSERT_EQ(out[i], in_row ? storage[i] : kUntouched) << "byte " << i;
    }
    EXPECT_EQ(qgx_deswizzle(&d, 0, 0, storage.data(), lin.data(), c.row - 1), -1);

    // A box inside the rows, and ones past them.
    const u64 bx = 3, bw = c.row - 5;
    const u32 by = c.rows > 1 ? 1 : 0, bh = (u32)(c.rows - by);
    std::vector<u8> box(bw * bh);
    ASSERT_EQ(qgx_texels_box(&d, 0, 0, bx, by, 0, bw, bh, (void *)storage.data(), box.data(), bw, 1), 0);
    for (u32 r = 0; r < bh; r++)
      EXPECT_EQ(memcmp(box.data() + bw * r, storage.data() + c.step * (by + r) + bx, bw), 0) << "box row " << r;
    EXPECT_EQ(qgx_texels_box(&d, 0, 0, bx, by, 0, bw + 3, bh, (void *)storage.data(), box.data(), bw + 3, 1), -1);
    EXPECT_EQ(qgx_texels_box(&d, 0, 0, bx, by, 0, bw, bh + 1, (void *)storage.data(), box.data(), bw, 1), -1);
    EXPECT_EQ(qgx_texels_box(&d, 0, 0, bx, by, 1, bw, bh, (void *)storage.data(), box.data(), bw, 1), -1);
  }
}

}  // namespace
