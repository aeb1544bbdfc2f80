#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/qgx/tex/qgx_tex_int.h"
#include "probes/qgx_tex_probe_int.h"
#include "tests/gfx/tex/tex_cases.h"

namespace {

qgx_texlayout layout(const qgx_texdesc &d) {
  qgx_texlayout o;
  memset(&o, 0xA5, sizeof o);
  qgx_tex_layout(&d, &o);
  return o;
}

u32 level_tile_h(const qgx_texdesc &d, u32 level) {
  u32 th = 99, td = 99;
  qgx_tex_level_tiles(&d, level, &th, &td);
  return th;
}

// KZV_MINIMAL_LAYOUT for one test; the answer is read again when it changes and afterwards.
struct MinimalLayout {
  explicit MinimalLayout(const char *value) {
    if (value)
      setenv("KZV_MINIMAL_LAYOUT", value, 1);
    else
      unsetenv("KZV_MINIMAL_LAYOUT");
    qgx_tex_minimal_layout_forget();
  }
  ~MinimalLayout() {
    unsetenv("KZV_MINIMAL_LAYOUT");
    qgx_tex_minimal_layout_forget();
  }
};

// The self-test's table: full mip chains of 2D textures around every step of the automatic tile
// height and of the size (the tile height rises at 11, 22, 43 and 86 block rows).
TEST(TexLayout, MipChainsAroundEveryStep) {
  for (int i = 0; i < qgx_tex_layout_ncases; ++i) {
    const LayoutCase &c = qgx_tex_layout_cases[i];
    const qgx_texlayout o = layout(tex_2d((i32)c.format, c.width, c.height, c.levels));
    SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.width << "x" << c.height << " levels "
                                    << c.levels);
    EXPECT_EQ(o.tileH, c.h);
    EXPECT_EQ(o.size, c.size);
    EXPECT_EQ(o.layer_size, c.size);
    EXPECT_EQ(o.align, 512u);
    EXPECT_EQ(o.layers, 1u);
    EXPECT_EQ(o.tileD, 0u);
    EXPECT_EQ(o.bpb, c.format == 37 ? 4u : 16u);
  }
}

struct ShapeCase {
  const char *what;
  qgx_texdesc d;
  u64 size, layer_size;
  u32 layers, tileH, tileD;
};

TEST(TexLayout, TargetsAndSamples) {
  const ShapeCase cases[] = {
      {"2D 256x256", tex_2d(37, 256, 256), 262144, 262144, 1, 4, 0},
      {"2D 256x256 9 levels", tex_2d(37, 256, 256, 9), 351232, 351232, 1, 4, 0},
      {"2D array of 6 layers", tex_of(QGX_TEXTURE_TARGET_2D_ARRAY, 37, 64, 64, 6), 98304, 16384, 6, 3, 0},
      {"cube map", tex_of(QGX_TEXTURE_TARGET_CUBEMAP, 37, 16, 16, 1), 6144, 1024, 6, 1, 0},
      {"3D 32x32x16", tex_of(QGX_TEXTURE_TARGET_3D, 37, 32, 32, 16), 65536, 65536, 1, 0, 4},
      {"ASTC 8x8 1024x1024", tex_2d(128, 1024, 1024), 262144, 262144, 1, 4, 0},
      {"1x1", tex_2d(37, 1, 1), 512, 512, 1, 0, 0},
      {"0x0 as one block", tex_2d(37, 0, 0, 3), 1536, 1536, 1, 0, 0},
      {"levels 0 as one", tex_2d(37, 256, 256, 0), 262144, 262144, 1, 4, 0},
      {"3D depth 0 as one slice", tex_of(QGX_TEXTURE_TARGET_3D, 37, 32, 32, 0), 4096, 4096, 1, 0, 0},
      {"2D array depth 0 as one layer", tex_of(QGX_TEXTURE_TARGET_2D_ARRAY, 37, 64, 64, 0), 16384, 16384, 1, 3, 0},
      {"1D 256 texels", tex_of(QGX_TEXTURE_TARGET_1D, 37, 256, 77, 1, 5), 15872, 15872, 1, 0, 0},
      // The height of a 1D array is its layer count.
      {"1D array of 3 layers", tex_of(QGX_TEXTURE_TARGET_1D_ARRAY, 37, 20, 3, 1, 2), 4608, 1536, 3, 0, 0},
      {"1D array of height 0", tex_of(QGX_TEXTURE_TARGET_1D_ARRAY, 37, 20, 0, 1), 1024, 1024, 1, 0, 0},
      // 4 samples double both sides of every level.
      {"multisample 4 of 64x64", with_samples(tex_of(QGX_TEXTURE_TARGET_2D_MULTISAMPLE, 37, 64, 64, 1), 4), 65536,
       65536, 1, 4, 0},
      {"single-sampled 128x128", tex_2d(37, 128, 128), 65536, 65536, 1, 4, 0},
      // Three levels end half-way into a 16-GOB tile of the sampled height; the layers round up
      // by the 8-GOB tile of the height without the sample factor.
      {"multisample array", with_samples(tex_of(QGX_TEXTURE_TARGET_2D_MULTISAMPLE_ARRAY, 37, 64, 64, 2, 3), 4),
       172032, 86016, 2, 4, 0},
      // Two samples double only the width.
      {"multisample 2 of 64x64", with_samples(tex_of(QGX_TEXTURE_TARGET_2D_MULTISAMPLE, 37, 64, 64, 1), 2), 32768,
       32768, 1, 3, 0},
      {"multisample 8 of 16x16", with_samples(tex_of(QGX_TEXTURE_TARGET_2D_MULTISAMPLE, 37, 16, 16, 1), 8), 8192,
       8192, 1, 2, 0},
      {"unknown sample count as one", with_samples(tex_2d(37, 64, 64), 3), 16384, 16384, 1, 3, 0},
      {"unknown target as 2D", tex_of(42, 37, 64, 64, 9), 16384, 16384, 1, 3, 0},
      {"negative target as 2D", tex_of(-1, 37, 64, 64, 9), 16384, 16384, 1, 3, 0},
  };
  for (const ShapeCase &c : cases) {
    SCOPED_TRACE(c.what);
    const qgx_texlayout o = layout(c.d);
    EXPECT_EQ(o.size, c.size);
    EXPECT_EQ(o.layer_size, c.layer_size);
    EXPECT_EQ(o.layers, c.layers);
    EXPECT_EQ(o.tileH, c.tileH);
    EXPECT_EQ(o.tileD, c.tileD);
    EXPECT_EQ(o.align, 512u);
  }
}

TEST(TexLayout, LinearAndBufferStorage) {
  struct Case {
    const char *what;
    i32 target, flags, format;
    u32 w, h, stride, levels;
    u64 size;
    u32 align;
    u64 row_stride;
  } cases[] = {
      {"render target rows of 128", QGX_TEXTURE_TARGET_2D, QGX_TEXTURE_FLAGS_LINEAR_RENDER_TARGET, 37, 40, 4, 0, 1, 1024, 128, 256},
      {"linear rows of 32", QGX_TEXTURE_TARGET_2D, QGX_TEXTURE_FLAGS_LINEAR, 37, 40, 4, 0, 1, 640, 32, 160},
      {"both flags: the render target's", QGX_TEXTURE_TARGET_2D, 0x50, 37, 40, 4, 0, 1, 1024, 128, 256},
      {"100x10", QGX_TEXTURE_TARGET_2D, QGX_TEXTURE_FLAGS_LINEAR, 37, 100, 10, 0, 1, 4160, 32, 416},
      {"levels do not enter", QGX_TEXTURE_TARGET_2D, QGX_TEXTURE_FLAGS_LINEAR, 37, 100, 10, 0, 7, 4160, 32, 416},
      {"given stride", QGX_TEXTURE_TARGET_2D, QGX_TEXTURE_FLAGS_LINEAR, 37, 100, 10, 1000, 1, 10000, 32, 1000},
      {"1D is one row", QGX_TEXTURE_TARGET_1D, QGX_TEXTURE_FLAGS_LINEAR, 37, 100, 10, 0, 1, 416, 32, 416},
      // BC rows hold blocks of 4 texel rows; the size counts texel rows all the same.
      {"BC", QGX_TEXTURE_TARGET_2D, QGX_TEXTURE_FLAGS_LINEAR, 72, 40, 8, 0, 1, 1280, 32, 160},
      {"height 0", QGX_TEXTURE_TARGET_2D, QGX_TEXTURE_FLAGS_LINEAR, 37, 100, 0, 0, 1, 0, 32, 416},
      {"buffer of 12-byte texels", QGX_TEXTURE_TARGET_BUFFER, 0, 35, 1000, 1, 0, 1, 12000, 4, 0},
      {"buffer of 16-byte texels", QGX_TEXTURE_TARGET_BUFFER, 0, 46, 10, 7, 0, 3, 160, 16, 0},
      {"buffer of bytes", QGX_TEXTURE_TARGET_BUFFER, 0, 1, 5, 1, 0, 1, 5, 1, 0},
      {"buffer flagged linear", QGX_TEXTURE_TARGET_BUFFER, QGX_TEXTURE_FLAGS_LINEAR, 37, 5, 1, 0, 1, 20, 4, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    qgx_texdesc d = tex_of(c.target, c.format, c.w, c.h, 1, c.levels);
    d.flags = c.flags;
    d.stride = c.stride;
    const qgx_texlayout o = layout(d);
    EXPECT_EQ(o.size, c.size);
    EXPECT_EQ(o.layer_size, c.size);
    EXPECT_EQ(o.align, c.align);
    EXPECT_EQ(o.tileH, 0u);
    EXPECT_EQ(o.tileD, 0u);
    if (c.row_stride) EXPECT_EQ(qgx_tex_linear_stride(&d), c.row_stride);
    for (u32 level = 0; level < 3; level++) EXPECT_EQ(qgx_tex_level_offset(&d, level), 0u);
  }
}

TEST(TexLayout, UnknownFormatHasAnEmptyLayout) {
  for (i32 f : {0, 157, 200, -5}) {
    for (i32 target : {QGX_TEXTURE_TARGET_2D, QGX_TEXTURE_TARGET_BUFFER, QGX_TEXTURE_TARGET_CUBEMAP}) {
      qgx_texdesc d = tex_of(target, f, 64, 64, 1, 3);
      const qgx_texlayout o = layout(d);
      EXPECT_EQ(o.bpb, 0u) << f;
      EXPECT_EQ(o.size, 0u) << f;
      EXPECT_EQ(o.layer_size, 0u) << f;
      EXPECT_EQ(o.align, 512u) << f;
      EXPECT_EQ(qgx_tex_level_offset(&d, 2), 0u) << f;
      d.flags = QGX_TEXTURE_FLAGS_LINEAR;
      EXPECT_EQ(layout(d).size, 0u) << f;
      EXPECT_EQ(qgx_tex_linear_stride(&d), 0u) << f;
    }
  }
}

TEST(TexLayout, LevelOffsets) {
  const qgx_texdesc d = tex_2d(37, 40, 128, 8);
  const u64 want[] = {0, 0x6000, 0x8000, 0x8800, 0x8C00, 0x8E00, 0x9000, 0x9200, 0x9400};
  for (u32 l = 0; l < 9; l++) EXPECT_EQ(qgx_tex_level_offset(&d, l), want[l]) << "level " << l;

  // Level by level: the shift follows the level's rows.
  const qgx_texdesc big = tex_2d(37, 256, 256, 9);
  const u64 sizes[] = {262144, 65536, 16384, 4096, 1024, 512, 512, 512, 512};
  const u32 shifts[] = {4, 4, 3, 2, 1, 0, 0, 0, 0};
  for (u32 l = 0; l < 9; l++) {
    EXPECT_EQ(qgx_tex_level_offset(&big, l + 1) - qgx_tex_level_offset(&big, l), sizes[l]) << "level " << l;
    EXPECT_EQ(level_tile_h(big, l), shifts[l]) << "level " << l;
  }
  // Past the last level the chain goes on in single GOBs, however far.
  EXPECT_EQ(qgx_tex_level_offset(&big, 100), 351232u + 91 * 512);
  EXPECT_EQ(qgx_tex_level_offset(&big, 0xFFFFFFFFu), 351232u + (0xFFFFFFFFull - 9) * 512);
  for (u32 l : {40u, 63u, 64u, 65u, 0xFFFFFFFFu}) EXPECT_EQ(level_tile_h(big, l), 0u) << "level " << l;
}

TEST(TexLayout, LevelOffsetsOfLayeredAnd3D) {
  // Levels of a 3D texture shrink in depth as well: 16, 8, 4, 2, 1 slices.
  const qgx_texdesc v = tex_of(QGX_TEXTURE_TARGET_3D, 37, 32, 32, 16, 5);
  EXPECT_EQ(qgx_tex_level_offset(&v, 1), 65536u);
  EXPECT_EQ(qgx_tex_level_offset(&v, 2), 65536u + 8192);  // 64 bytes x 16 rows x 8 slices
  u32 th, td;
  qgx_tex_level_tiles(&v, 1, &th, &td);
  EXPECT_EQ(td, 3u);
  qgx_tex_level_tiles(&v, 4, &th, &td);
  EXPECT_EQ(td, 0u);
  // Level offsets are inside one layer: the same for every array.
  const qgx_texdesc a = tex_of(QGX_TEXTURE_TARGET_2D_ARRAY, 37, 40, 128, 4, 8);
  EXPECT_EQ(qgx_tex_level_offset(&a, 1), 0x6000u);
  EXPECT_EQ(qgx_tex_level_offset(&a, 8), 0x9400u);
  // 0x9400 rounded up to 16-GOB tiles.
  EXPECT_EQ(layout(a).layer_size, 0xA000u);
  EXPECT_EQ(layout(a).size, 4 * 0xA000u);
}

TEST(TexLayout, PackagedLayoutChoosesTheTiles) {
  qgx_texdesc bc = tex_2d(72, 160, 160, 8);
  EXPECT_EQ(level_tile_h(bc, 0), 2u);
  bc.pkg_block_h = 4;  // layout byte 3
  EXPECT_EQ(level_tile_h(bc, 0), 3u);
  EXPECT_EQ(layout(bc).tileH, 3u);

  qgx_texdesc v = tex_of(QGX_TEXTURE_TARGET_3D, 37, 64, 64, 16);
  v.pkg_block_h = 0x22;  // layout byte 0x21
  EXPECT_EQ(layout(v).tileH, 1u);
  EXPECT_EQ(layout(v).tileD, 2u);
  qgx_texdesc flat = tex_2d(37, 64, 64);
  flat.pkg_block_h = 0x22;
  EXPECT_EQ(layout(flat).tileH, 1u);
  EXPECT_EQ(layout(flat).tileD, 0u);
  qgx_texdesc line = tex_of(QGX_TEXTURE_TARGET_1D, 37, 64, 1, 1);
  line.pkg_block_h = 0x22;
  EXPECT_EQ(layout(line).tileH, 0u);
  // The largest shifts a layout byte can give still lay out: levels use what they need.
  v.pkg_block_h = 0xFF;
  EXPECT_EQ(layout(v).tileH, 14u);
  EXPECT_EQ(layout(v).tileD, 15u);
  EXPECT_EQ(layout(v).size, 4u * 8 * 16 * 512);
}

TEST(TexLayout, MinimalLayout) {
  MinimalLayout on(nullptr);
  qgx_texdesc d = tex_2d(37, 40, 40);
  EXPECT_EQ(layout(d).tileH, 2u);
  EXPECT_EQ(layout(d).size, 12288u);
  d.flags = QGX_TEXTURE_FLAGS_MINIMAL_LAYOUT;
  EXPECT_EQ(layout(d).tileH, 0u);
  EXPECT_EQ(layout(d).size, 7680u);
  EXPECT_EQ(level_tile_h(d, 0), 0u);

  // Single-GOB tiles give the same size: the shift stays.
  qgx_texdesc same = tex_2d(37, 64, 64, 7);
  same.flags = QGX_TEXTURE_FLAGS_MINIMAL_LAYOUT;
  EXPECT_EQ(layout(same).tileH, 3u);
  EXPECT_EQ(layout(same).size, 23552u);

  // A packaged layout wins over the flag.
  d.pkg_block_h = 3;
  EXPECT_EQ(layout(d).tileH, 2u);
  EXPECT_EQ(layout(d).size, 12288u);
}

TEST(TexLayout, MinimalLayoutSetting) {
  qgx_texdesc d = tex_2d(37, 40, 40);
  d.flags = QGX_TEXTURE_FLAGS_MINIMAL_LAYOUT;
  const struct {
    const char *value;
    u64 size;
  } cases[] = {{"0", 12288}, {"1", 7680}, {"", 7680}, {"00", 7680}, {"off", 7680}};
  for (const auto &c : cases) {
    MinimalLayout s(c.value);
    EXPECT_EQ(layout(d).size, c.size) << '"' << c.value << '"';
  }
  // Read once: a later change of the setting does not count until the answer is forgotten.
  MinimalLayout off("0");
  EXPECT_EQ(layout(d).size, 12288u);
  setenv("KZV_MINIMAL_LAYOUT", "1", 1);
  EXPECT_EQ(layout(d).size, 12288u);
}

// Threads that lay out their first textures at the same time all read the setting's answer.
TEST(TexLayout, MinimalLayoutFromManyThreads) {
  MinimalLayout off("0");
  qgx_texdesc d = tex_2d(37, 40, 40);
  d.flags = QGX_TEXTURE_FLAGS_MINIMAL_LAYOUT;
  std::vector<u64> sizes(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sizes.size(); i++)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 200; k++) sizes[i] = layout(d).size;
    });
  for (std::thread &t : threads) t.join();
  for (u64 s : sizes) EXPECT_EQ(s, 12288u);
}

// Sizes whose storage cannot be counted in 64 bits give no layout, and every query that depends
// on one answers with the empty result rather than a wrapped-around number.
TEST(TexLayout, OverflowingSizesHaveNoLayout) {
  const u32 M = 0xFFFFFFFFu;
  const qgx_texdesc cases[] = {
      tex_of(QGX_TEXTURE_TARGET_2D_ARRAY, 46, M, M, M, 16),
      tex_of(QGX_TEXTURE_TARGET_CUBEMAP_ARRAY, 46, M, M, M, 1),
      tex_of(QGX_TEXTURE_TARGET_3D, 46, M, M, M, 32),
      tex_of(QGX_TEXTURE_TARGET_3D, 46, M, M, M, M),
      with_samples(tex_of(QGX_TEXTURE_TARGET_2D_MULTISAMPLE_ARRAY, 46, M, M, M, 1), 8),
      tex_of(QGX_TEXTURE_TARGET_1D_ARRAY, 46, M, M, 1, M),
      tex_2d(1, M, M),                                                // 2^64 bytes: one too many
      tex_of(QGX_TEXTURE_TARGET_2D_ARRAY, 1, M, 0x80000000u, 2, 1),  // 2^63 bytes a layer
      with_flags(tex_2d(46, M, M), QGX_TEXTURE_FLAGS_LINEAR),
  };
  for (const qgx_texdesc &d : cases) {
    SCOPED_TRACE(testing::Message() << "target " << d.target);
    const qgx_texlayout o = layout(d);
    EXPECT_EQ(o.size, 0u);
    EXPECT_EQ(o.layer_size, 0u);
    EXPECT_EQ(o.align, d.flags & QGX_TEXTURE_FLAGS_LINEAR ? 32u : 512u);
    EXPECT_EQ(o.bpb, (u32)qgx_fmt_bpb(d.format, nullptr, nullptr));
    EXPECT_EQ(qgx_tex_level_offset(&d, 1), 0u);
  }
  // The largest sizes that fit still lay out exactly: 2^26 GOB columns, 2^28 GOB rows in
  // 2^24 tiles of 16 GOBs.
  const qgx_texdesc wide = tex_2d(1, M, 0x80000000u, 2);
  const qgx_texlayout o = layout(wide);
  EXPECT_EQ(o.size, (1ull << 63) + (1ull << 61));
  EXPECT_EQ(qgx_tex_level_offset(&wide, 1), 1ull << 63);
  qgx_texdesc lin = with_flags(tex_2d(46, M, M), QGX_TEXTURE_FLAGS_LINEAR);
  lin.stride = M;
  EXPECT_EQ(layout(lin).size, (u64)M * M);
  const qgx_texdesc buf = tex_of(QGX_TEXTURE_TARGET_BUFFER, 46, M, 1, 1);
  EXPECT_EQ(layout(buf).size, (u64)M * 16);
}

}  // namespace
