// Texel reads and writes: regions resolved against the format and checked against the image,
// the aspects of depth and stencil formats, dropped levels, 3D slices, block-compressed edges,
// and writes into mirrored textures that stay in guest storage.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "gfx/qgx/host/gfx_int.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/replay/vk_backend.h"
#include "gfx/vk/replay/vk_backend_int.h"
#include "gfx/vk/sync/vk_sync.h"
#include "gfx/vk/tex/install/vk_tex_install.h"
#include "gfx/vk/tex/tex_int.h"
#include "tests/vk/tex/texels/texels_world.h"

namespace {

constexpr i32 T2D = QGX_TEXTURE_TARGET_2D, T3D = QGX_TEXTURE_TARGET_3D, TARR = QGX_TEXTURE_TARGET_2D_ARRAY;
constexpr i32 RGBA8 = 37, RGBA8UI = 39, DXT1 = 66, ASTC4 = 121;

struct RegionCase {
  const char *name;
  i32 format;
  QGXcopyRegion r;
  i64 row, img;
  int ok;
  i32 nz;
  u64 span;
};
void PrintTo(const RegionCase &c, std::ostream *os) { *os << c.name; }

const RegionCase kRegions[] = {
    {"DepthZeroIsOneSlice", RGBA8, {0, 0, 0, 4, 2, 0}, 0, 0, 1, 1, 32},
    {"PitchesGiven", RGBA8, {0, 0, 0, 3, 2, 2}, 64, 256, 1, 2, 256 + 64 + 12},
    {"XOffsetTwoOnFourByFourBlocks", DXT1, {2, 0, 0, 4, 4, 1}, 0, 0, 0, 0, 0},
    {"YOffsetTwoOnFourByFourBlocks", DXT1, {0, 2, 0, 4, 4, 1}, 0, 0, 0, 0, 0},
    {"BlockEdgeTenBySix", DXT1, {0, 0, 0, 10, 6, 1}, 0, 0, 1, 1, 48},
    {"NegativeDepth", RGBA8, {0, 0, 0, 4, 4, -1}, 0, 0, 0, 0, 0},
    {"NegativeOffset", RGBA8, {0, -1, 0, 4, 4, 1}, 0, 0, 0, 0, 0},
    {"ZeroWidth", RGBA8, {0, 0, 0, 0, 4, 1}, 0, 0, 0, 0, 0},
    {"NegativePitch", RGBA8, {0, 0, 0, 4, 4, 1}, -16, 0, 0, 0, 0},
    {"UnknownFormat", 0, {0, 0, 0, 4, 4, 1}, 0, 0, 0, 0, 0},
};

class RegionOf : public ::testing::TestWithParam<RegionCase> {};

}  // namespace

TEST_P(RegionOf, ResolvesOrRefuses) {
  const RegionCase &c = GetParam();
  tex_t t = texel_tex(T2D, c.format, 64, 64, 1, 1, 0x10000, 0);
  Region g{};
  EXPECT_EQ(region_of(&t, nullptr, &c.r, c.row, c.img, &g), c.ok);
  EXPECT_EQ(vk_texture_texel_span(&t, nullptr, &c.r, c.row, c.img), c.span);
  if (c.ok) EXPECT_EQ(g.nz, c.nz);
}

INSTANTIATE_TEST_SUITE_P(Regions, RegionOf, ::testing::ValuesIn(kRegions),
                         [](const auto &i) { return std::string(i.param.name); });

namespace {

std::vector<u8> pattern(size_t n, u8 seed) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; i++) v[i] = (u8)(seed + i * 7);
  return v;
}

class Texels : public TexelsWorld {};

struct Outside {
  const char *name;
  i32 target;
  u32 depth;
  QGXcopyRegion r;
};

}  // namespace

// A region past the level's edge or the image's layers never reaches a copy command: the write
// is refused and the read gives zeros, and the driver's validation has nothing to say.
TEST_F(Texels, RegionOutsideTheImageIsRefusedBeforeAnyCopy) {
  const Outside cases[] = {
      {"PastTheRightAndBottomEdges", T2D, 1, {4, 4, 0, 8, 8, 1}},
      {"PastTheLastLayer", TARR, 2, {0, 0, 1, 8, 8, 2}},
      {"PastTheLastSlice", T3D, 4, {0, 0, 2, 8, 8, 3}},
  };
  for (const Outside &c : cases) {
    SCOPED_TRACE(c.name);
    Tex *e = entry(texel_tex(c.target, RGBA8, 8, 8, c.depth, 1, 0x100000 + 0x10000 * (u64)c.target, 0));
    ASSERT_NE(e, nullptr);
    const u64 span = vk_texture_texel_span(&e->t, nullptr, &c.r, 0, 0);
    ASSERT_GT(span, 0u);
    std::vector<u8> buf = pattern(span, 3);
    const u64 copies = texels_test_copies();
    vk_write_texels(&e->t, nullptr, &c.r, buf.data(), 0, 0);
    vk_read_texels(&e->t, nullptr, &c.r, buf.data(), 0, 0);
    settle();
    EXPECT_EQ(texels_test_copies(), copies);
    EXPECT_EQ(buf, std::vector<u8>(span, 0));
  }
}

TEST_F(Texels, WrittenTexelsReadBackThroughTheBackEnd) {
  vk_backend_install();
  gfx_backend_forget();
  const GfxBackend *be = gfx_backend();
  ASSERT_STREQ(be->name, "vulkan");
  vk_tex_install();
  Tex *e = entry(texel_tex(T2D, RGBA8, 8, 8, 1, 1, 0x200000, 0));
  ASSERT_NE(e, nullptr);
  const QGXcopyRegion r{2, 2, 0, 4, 3, 1};
  const std::vector<u8> in = pattern(4 * 4 * 3, 5);
  be->write_texels(&e->t, nullptr, &r, in.data(), 0, 0);
  std::vector<u8> out(in.size(), 0xEE);
  be->read_texels(&e->t, nullptr, &r, out.data(), 0, 0);
  EXPECT_EQ(out, in);
  // A pitched read of a wider region sees the written rows inside it.
  const QGXcopyRegion whole{0, 0, 0, 8, 8, 1};
  std::vector<u8> all(64 * 8, 0xEE);
  be->read_texels(&e->t, nullptr, &whole, all.data(), 64, 0);
  for (int y = 0; y < 3; y++) EXPECT_EQ(0, memcmp(&all[(2 + y) * 64 + 8], &in[y * 16], 16)) << y;
  vk_sync_shutdown();
  gfx_set_vulkan_backend(nullptr);
  gfx_backend_forget();
}

// With the replay on its own thread and KZV_REPLAY_CHECK on, the back end reads every texel
// region again after a drain, as long as the texel code tells it how many bytes the region spans
// in the game's buffer; the same texture read twice gives the same bytes.
TEST_F(Texels, TheReplayCheckReadsTheSpanAgainAndFindsItTheSame) {
  setenv("KZV_REPLAY_ASYNC", "1", 1);
  setenv("KZV_REPLAY_CHECK", "1", 1);
  vk_backend_install();
  gfx_backend_forget();
  vk_replay_test_reset();
  const GfxBackend *be = gfx_backend();
  ASSERT_STREQ(be->name, "vulkan");
  vk_tex_install();
  Tex *e = entry(texel_tex(T2D, RGBA8, 8, 8, 1, 1, 0x300000, 0));
  ASSERT_NE(e, nullptr);
  const QGXcopyRegion r{0, 0, 0, 8, 8, 1};
  const std::vector<u8> in = pattern(256, 3);
  be->write_texels(&e->t, nullptr, &r, in.data(), 0, 0);
  std::vector<u8> out(256, 0xEE);
  be->read_texels(&e->t, nullptr, &r, out.data(), 0, 0);
  EXPECT_EQ(out, in);
  const ReplayCounters c = vk_replay_counters();
  EXPECT_EQ(c.ck_reads, 1u);
  EXPECT_EQ(c.ck_diff, 0u);
  vk_sync_shutdown();
  gfx_set_vulkan_backend(nullptr);
  gfx_backend_forget();
  unsetenv("KZV_REPLAY_CHECK");
  unsetenv("KZV_REPLAY_ASYNC");
  vk_replay_test_reset();
}

namespace {

struct Aspect {
  const char *name;
  i32 format;
  u32 bytes;  // per texel; 0: not copied
};

}  // namespace

TEST_F(Texels, DepthAndStencilFormatsCopyTheirOneAspect) {
  const Aspect cases[] = {{"Stencil8", 49, 1}, {"Depth16", 50, 2}, {"Depth32F", 52, 4}, {"PackedDepthStencil", 51, 0}};
  for (const Aspect &c : cases) {
    SCOPED_TRACE(c.name);
    Tex *e = entry(texel_tex(T2D, c.format, 4, 4, 1, 1, 0x300000 + 0x10000 * (u64)c.format, 0));
    ASSERT_NE(e, nullptr);
    const QGXcopyRegion r{0, 0, 0, 4, 4, 1};
    const u64 n = vk_texture_texel_span(&e->t, nullptr, &r, 0, 0);
    std::vector<u8> in = pattern(n, 9);
    if (c.format == 52)  // depth values the format holds exactly
      for (u64 i = 0; i < n / 4; i++) {
        const float f = (float)i / 16.0f;
        memcpy(&in[i * 4], &f, 4);
      }
    struct Arg {
      Tex *e;
      const QGXcopyRegion *r;
      std::vector<u8> *in, *out;
    };
    std::vector<u8> out(n, 0xEE);
    Arg a{e, &r, &in, &out};
    const std::string log = image_logged(
        [](void *p) {
          Arg &x = *(Arg *)p;
          vk_write_texels(&x.e->t, nullptr, x.r, x.in->data(), 0, 0);
          vk_read_texels(&x.e->t, nullptr, x.r, x.out->data(), 0, 0);
        },
        &a);
    if (c.bytes) {
      EXPECT_EQ(n, 16u * c.bytes);
      EXPECT_EQ(out, in);
    } else {
      EXPECT_EQ(out, std::vector<u8>(n, 0));
      EXPECT_EQ(count_of(log, "texels of packed depth-stencil format 0x33 are not copied"), 2);
    }
  }
}

TEST_F(Texels, DroppedLevelTakesWritesWithoutEffectAndReadsZeros) {
  settings({{"KZV_TEX_MAX", "2048"}});
  Tex *e = entry(texel_tex(T2D, RGBA8, 8192, 8192, 1, 14, 0x400000, 0));
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->pub.drop, 2);
  view_t top{};
  top.flags = QGX_VIEW_LEVELS;
  top.base_level = 0;
  const QGXcopyRegion r{0, 0, 0, 4, 4, 1};
  const std::vector<u8> in = pattern(64, 1);
  const u64 copies = texels_test_copies();
  vk_write_texels(&e->t, &top, &r, in.data(), 0, 0);
  EXPECT_EQ(texels_test_copies(), copies);
  std::vector<u8> out(64, 0xEE);
  vk_read_texels(&e->t, &top, &r, out.data(), 0, 0);
  EXPECT_EQ(out, std::vector<u8>(64, 0));
  // Level 2 is the image's first level.
  view_t kept = top;
  kept.base_level = 2;
  vk_write_texels(&e->t, &kept, &r, in.data(), 0, 0);
  vk_read_texels(&e->t, &kept, &r, out.data(), 0, 0);
  EXPECT_EQ(out, in);
}

TEST_F(Texels, ThreeDRegionAtZOffsetTwoCopiesSlicesTwoToFive) {
  Tex *e = entry(texel_tex(T3D, RGBA8, 4, 4, 8, 1, 0x500000, 0));
  ASSERT_NE(e, nullptr);
  std::vector<u8> vol(64 * 8);
  for (int z = 0; z < 8; z++) memset(&vol[z * 64], z + 1, 64);
  const QGXcopyRegion all{0, 0, 0, 4, 4, 8};
  vk_write_texels(&e->t, nullptr, &all, vol.data(), 0, 0);
  const QGXcopyRegion mid{0, 0, 2, 4, 4, 4};
  std::vector<u8> out(64 * 4, 0xEE);
  vk_read_texels(&e->t, nullptr, &mid, out.data(), 0, 0);
  EXPECT_EQ(out, std::vector<u8>(vol.begin() + 2 * 64, vol.begin() + 6 * 64));
}

// Texels written into an image that mirrors nothing exist only there: a texture described anew
// over the same storage, in a format of the same bytes per texel, takes them over.
TEST_F(Texels, TexelsWrittenIntoAnUnmirroredImageSurviveAnotherDescription) {
  // Outside a recording the lending falls back to the upload batch for the copy, as at boot.
  vk_exec_pass_install();
  Tex *e = entry(texel_tex(T2D, RGBA8, 8, 8, 1, 1, 0x8000600000ull, 0));
  ASSERT_NE(e, nullptr);
  ASSERT_FALSE(e->pub.mirrored);
  const QGXcopyRegion r{0, 0, 0, 8, 8, 1};
  const std::vector<u8> in = pattern(256, 5);
  vk_write_texels(&e->t, nullptr, &r, in.data(), 0, 0);
  EXPECT_TRUE(e->pub.gpu_owned) << "the image holds the only copy";
  tex_t other = e->t;
  other.d.format = QGX_FORMAT_RGBA8_SRGB;
  Tex *o = entry(other);
  ASSERT_NE(o, nullptr);
  ASSERT_NE(o, e);
  std::vector<u8> out(256, 0xEE);
  vk_read_texels(&o->t, nullptr, &r, out.data(), 0, 0);
  EXPECT_EQ(out, in);
}

TEST_F(Texels, MirroredWriteChangesStorageOnlyAndCountsTexelWrites) {
  tex_t t = texel_tex(T2D, RGBA8, 8, 8, 1, 1, 0, 1);
  t.mem = storage(t.L.size);
  Tex *e = entry(t);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->pub.mirrored);
  e->uploaded = 1;
  const QGXcopyRegion r{0, 0, 0, 8, 8, 1};
  const std::vector<u8> in = pattern(256, 2);
  const u64 copies = texels_test_copies();
  vk_write_texels(&e->t, nullptr, &r, in.data(), 0, 0);
  EXPECT_EQ(texels_test_copies(), copies);
  EXPECT_EQ(e->wt_n, 1u);
  EXPECT_NE(bytes_at(t.mem, t.L.size), std::vector<u8>(t.L.size, 0));
  std::vector<u8> out(256, 0xEE);
  vk_read_texels(&e->t, nullptr, &r, out.data(), 0, 0);  // from storage
  EXPECT_EQ(out, in);
}

// A 10x6 level of 4x4 blocks is 3x2 blocks; the copy's extent ends at the level's edge.
TEST_F(Texels, BlockCompressedLevelEdgeIsCopiedWithItsExtentCut) {
  Tex *e = entry(texel_tex(T2D, DXT1, 10, 6, 1, 1, 0x600000, 0));
  ASSERT_NE(e, nullptr);
  const QGXcopyRegion r{0, 0, 0, 10, 6, 1};
  const std::vector<u8> in = pattern(48, 4);
  vk_write_texels(&e->t, nullptr, &r, in.data(), 0, 0);
  std::vector<u8> out(48, 0xEE);
  vk_read_texels(&e->t, nullptr, &r, out.data(), 0, 0);
  EXPECT_EQ(out, in);
}

namespace {

int no_native(VkFormat) { return 0; }
int bc7_yes(void) { return 1; }
const TexDeviceAnswers kDecoded{nullptr, no_native, bc7_yes};

// The device decodes ASTC before sampling and may encode it again as BC7.
class TexelsAstc : public TexelsWorld {
 protected:
  void SetUp() override {
    tex_device_answers_set(&kDecoded);
    TexelsWorld::SetUp();
  }
  void TearDown() override {
    TexelsWorld::TearDown();
    tex_device_answers_set(nullptr);
  }
};

}  // namespace

TEST_F(TexelsAstc, DecodedAstcIsWrittenButReadsAsZeros) {
  Tex *e = entry(texel_tex(T2D, ASTC4, 8, 8, 1, 1, 0x700000, 0));
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->f.astc_bw, 4);
  const QGXcopyRegion r{0, 0, 0, 8, 8, 1};
  std::vector<u8> blocks(64, 0);
  const u64 copies = texels_test_copies();
  vk_write_texels(&e->t, nullptr, &r, blocks.data(), 0, 0);
  EXPECT_EQ(texels_test_copies(), copies + 1);
  std::vector<u8> out(64, 0xEE);
  testing::internal::CaptureStderr();
  vk_read_texels(&e->t, nullptr, &r, out.data(), 0, 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, std::vector<u8>(64, 0));
  EXPECT_EQ(count_of(log, "ReadTexels of ASTC texture 0x700000: the image holds decoded RGBA8; zeros returned"), 1);
}

// Re-encoded 4x4 blocks take decoded ASTC only at block offsets: a 5x5 block at x 5 is refused.
TEST_F(TexelsAstc, ReencodedAstcRefusesOffsetsOffItsBlocks) {
  settings({{"KZV_ASTC_BC1", "0"}});
  Tex *e = entry(texel_tex(T2D, 123, 320, 320, 1, 1, 0x800000, 0));  // 5x5 blocks
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->f.astc_bc7, 1) << (int)e->f.astc_bw << "x" << (int)e->f.astc_bh << " vk " << (int)e->pub.format;
  std::vector<u8> blocks(16 * 4, 0);
  testing::internal::CaptureStderr();
  const QGXcopyRegion off{5, 0, 0, 10, 10, 1}, on{0, 0, 0, 10, 10, 1};
  vk_write_texels(&e->t, nullptr, &off, blocks.data(), 0, 0);
  vk_write_texels(&e->t, nullptr, &on, blocks.data(), 0, 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "are outside level"), 1);
  EXPECT_EQ(count_of(log, "not decoded on the GPU"), 0);  // the write on the blocks is decoded there
}

TEST_F(Texels, SmallWriteBackAtAnOlderFenceLeavesTheTextureDirty) {
  tex_t t = texel_tex(T2D, RGBA8UI, 4, 4, 1, 1, 0, 1);
  t.mem = storage(t.L.size);
  Tex *e = entry(t);
  ASSERT_NE(e, nullptr);
  gpu_clear(e, 0x40, 9);
  EXPECT_EQ(vk_texture_small_dirty(), 1);
  vk_texture_write_back_small(5);
  EXPECT_EQ(e->gpu_dirty.load(), 1);
  EXPECT_EQ(vk_texture_small_dirty(), 1);
  EXPECT_EQ(bytes_at(t.mem, 64), std::vector<u8>(64, 0));
}
