// Sparse tile layouts: the tile shape by block size and target, the count of whole-tile levels,
// both layout entries and the refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_gen2.h"
#include "tests/gfx/texobj/tex_util.h"
#include "tests/support/child.h"
#include "tests/support/fatal_case.h"

namespace {

// Checks the sparse tile layout worked out from a texture description: how many levels hold a
// whole tile, and the tile's width, height and depth. The kLayouts table feeds both the direct
// call and the two entries called by name, which find the description in a texture or builder
// record, and expect_layout compares the four fields. A child process checks the trace line.
// Multisampled textures and an unknown format are expected to end the process with a message.
constexpr i32 kAstc8x8 = QGX_FORMAT_ASTC_FIRST + 7;

qgx_texdesc desc(i32 target, i32 format, u32 w, u32 h, u32 d, u32 levels, i32 samples = 0) {
  // Zero-filled first, so description fields without a parameter here are 0.
  qgx_texdesc t{};
  t.target = target;
  t.format = format;
  t.width = w;
  t.height = h;
  t.depth = d;
  t.levels = levels;
  t.samples = samples;
  return t;
}

struct LayoutCase {
  const char *what;
  qgx_texdesc d;
  sparse_layout want;
};

// Each expected tile covers 64 KiB: 256x256 at 1 byte, 16x16x16 at 16 bytes, or 64x64 ASTC blocks
// of 16 bytes, which is 512x512 texels. Levels count while the halved size still holds a tile:
// 1024, 512 and 256 do for a 256 tile, 128 does not, so 3 of the 11. In the last row 0xFFFFFFFF
// halved 24 times is 255 and 25 times is 127, so levels 0 to 24 hold a 128 tile; shifting a 32-bit
// size by 32 or more would be undefined.
const LayoutCase kLayouts[] = {
    {"1-byte 2D 1024x1024, 11 levels", desc(QGX_TEXTURE_TARGET_2D, 1, 1024, 1024, 1, 11), {3, 256, 256, 1}},
    {"16-byte 3D 64x64x64, 7 levels", desc(QGX_TEXTURE_TARGET_3D, 46, 64, 64, 64, 7), {3, 16, 16, 16}},
    {"ASTC 8x8 blocks of 16 bytes", desc(QGX_TEXTURE_TARGET_2D, kAstc8x8, 2048, 1024, 1, 4), {2, 512, 512, 1}},
    {"3 bytes take the 4-byte row", desc(QGX_TEXTURE_TARGET_2D, 25, 256, 128, 1, 2), {1, 128, 128, 1}},
    {"12 bytes take the 16-byte row", desc(QGX_TEXTURE_TARGET_2D, 34, 64, 64, 1, 1), {1, 64, 64, 1}},
    {"2 bytes, 3D", desc(QGX_TEXTURE_TARGET_3D, 5, 64, 64, 64, 3), {2, 32, 32, 32}},
    {"8 bytes, 2D array ignores depth", desc(QGX_TEXTURE_TARGET_2D_ARRAY, 22, 128, 64, 6, 1), {1, 128, 64, 1}},
    {"3D too shallow for one tile", desc(QGX_TEXTURE_TARGET_3D, 1, 64, 32, 16, 1), {0, 64, 32, 32}},
    {"0 levels still give the tile", desc(QGX_TEXTURE_TARGET_2D, 37, 4096, 4096, 1, 0), {0, 128, 128, 1}},
    {"1 sample is single-sampled", desc(QGX_TEXTURE_TARGET_2D, 37, 128, 128, 1, 1, 1), {1, 128, 128, 1}},
    {"levels past 32 halvings", desc(QGX_TEXTURE_TARGET_2D, 37, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 100), {25, 128, 128, 1}},
};

void expect_layout(const sparse_layout &got, const LayoutCase &c) {
  EXPECT_EQ(got.levels, c.want.levels) << c.what;
  EXPECT_EQ(got.width, c.want.width) << c.what;
  EXPECT_EQ(got.height, c.want.height) << c.what;
  EXPECT_EQ(got.depth, c.want.depth) << c.what;
}

TEST(SparseLayout, ShapeAndWholeTileLevels) {
  for (const LayoutCase &c : kLayouts) {
    // No expected field is -1, so one left unwritten shows up.
    i32 out[4] = {-1, -1, -1, -1};
    qgx_sparse_tile_layout(&c.d, out);
    sparse_layout got;
    // The function fills four plain integers; copying them over the struct ties their order to
    // levels, width, height, depth.
    memcpy(&got, out, sizeof got);
    expect_layout(got, c);
  }
}

// The texture's and the builder's entries read their own description and write the four fields
// to the game's memory, nothing behind them.
TEST(SparseLayout, EntriesWriteTheLayoutOfTheirDescription) {
  for (const LayoutCase &c : kLayouts) {
    Tex t;
    t.rec.d = c.d;
    TexBuilder b;
    b.rec.d = c.d;
    for (int which = 0; which < 2; ++which) {
      struct {
        sparse_layout l;
        // Sits right behind the four fields, so a fifth word written by an entry would change it.
        u32 guard;
      } out;
      memset(&out, 0x5A, sizeof out);
      if (which == 0)
        call("qgxTextureGetSparseTileLayout", &t, {addr(&out.l)});
      else
        call("qgxTextureBuilderGetSparseTileLayout", &b, {addr(&out.l)});
      expect_layout(out.l, c);
      EXPECT_EQ(out.guard, 0x5A5A5A5Au) << c.what;
    }
  }
}

TEST(SparseLayout, TextureEntryTracesWithTheGfxItem) {
  ChildResult r = run_in_child([] {
    // Set inside the child, so the test process keeps its own trace setting.
    rt_trace = RT_TRACE_GFX;
    Tex t;
    t.rec.d = kLayouts[0].d;
    sparse_layout out;
    call("qgxTextureGetSparseTileLayout", &t, {addr(&out)});
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // These are the numbers of the first kLayouts row, whose description the texture was given.
  EXPECT_NE(r.output.find("qgx: TextureGetSparseTileLayout: 3 levels, tile 256x256x1"), std::string::npos)
      << r.output;
}

// Takes the description by value, so a case can pass a temporary and the call still gets an
// address.
void layout_of(qgx_texdesc d) {
  i32 out[4];
  qgx_sparse_tile_layout(&d, out);
}

// One sample is accepted in kLayouts, so two is the smallest refused count. The last case goes
// through the builder's entry to show that the same refusal is reached from there.
const FatalCase kFatal[] = {
    {"TwoSamples", [] { layout_of(desc(QGX_TEXTURE_TARGET_2D_MULTISAMPLE, 37, 256, 256, 1, 1, 2)); },
     "FATAL: qgx2: sparse tile layout of a 2-sample texture"},
    {"UnknownFormat", [] { layout_of(desc(QGX_TEXTURE_TARGET_2D, 0x7F0, 256, 256, 1, 1)); },
     "FATAL: qgx2: sparse tile layout of unknown format 0x7f0"},
    {"BuilderEntryEightSamples",
     [] {
       TexBuilder b;
       b.rec.d = desc(QGX_TEXTURE_TARGET_2D_MULTISAMPLE, 37, 256, 256, 1, 1, 8);
       sparse_layout out;
       call("qgxTextureBuilderGetSparseTileLayout", &b, {addr(&out)});
     },
     "FATAL: qgx2: sparse tile layout of a 8-sample texture"},
};

class SparseFatal : public FatalCases {};
TEST_P(SparseFatal, Ends) { expect_fatal(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Sparse, SparseFatal, ::testing::ValuesIn(kFatal), fatal_case_name);

}  // namespace
