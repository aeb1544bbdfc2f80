// Uploads of mirrored textures: the image holds the deswizzled storage, three-component texels
// gain their "one", pitch-linear storage gives one level, dropped levels are skipped, GPU-owned
// images are never overwritten, and storage the write watch cannot follow is hashed once per
// submit epoch. Validation is on in every case.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/qgx/tex/tex_astc.h"
#include "gfx/vk/tex/tex_int.h"
#include "gfx/vk/tex/upload/upload_int.h"
#include "gfx/vk/tex/upload/vk_tex_upload.h"
#include "tests/vk/tex/upload/texup_world.h"

namespace {

constexpr i32 RGBA8 = QGX_FORMAT_RGBA8, RGB8 = 25, RGB16F = 29, ASTC4 = QGX_FORMAT_ASTC_FIRST;
// Marks storage as pitch-linear: plain rows at a stride instead of swizzled blocks.
constexpr i32 LINEAR = QGX_TEXTURE_FLAGS_LINEAR;

class Upload : public TexUpWorld {};

TEST_F(Upload, MirroredTextureHoldsItsDeswizzledLevelsAndLayers) {
  up();
  const tex_t t = stored(QGX_TEXTURE_TARGET_2D_ARRAY, RGBA8, 40, 24, 2, 3);
  Tex *e = make(t);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->pub.mirrored);
  ASSERT_EQ(e->pub.levels, 3u);
  ASSERT_EQ(e->pub.layers, 2u);
  fresh(e);
  EXPECT_EQ(e->uploaded, 1);
  EXPECT_EQ(e->n_up, 1u);
  // One copy region for each level of each layer: 3 * 2 = 6.
  EXPECT_EQ(tex_upload_test_regions(), 6u);
  for (u32 lv = 0; lv < 3; lv++)
    for (u32 layer = 0; layer < 2; layer++) {
      const std::vector<u8> want = deswizzled(t, lv, layer);
      EXPECT_EQ(read_level(e, lv, layer, want.size()), want) << "level " << lv << " layer " << layer;
    }
  u64 images = 0, uploads = 0, again = 0;
  vk_texture_stats(nullptr, &uploads, &again);
  // The six regions belong to a single upload of the texture, and a first upload does not count as
  // a repeated one.
  EXPECT_EQ(uploads, 1u);
  EXPECT_EQ(again, 0u);
  (void)images;
}

struct RgbCase {
  i32 format;
  u32 e;    // bytes per component
  u32 one;  // the fourth component
};

class UploadRgb : public TexUpWorld, public ::testing::WithParamInterface<RgbCase> {};

TEST_P(UploadRgb, ThreeComponentTexelsGainTheirOne) {
  up();
  const RgbCase rc = GetParam();
  const tex_t t = stored(QGX_TEXTURE_TARGET_2D, rc.format, 2, 2, 1, 1);
  Tex *e = make(t);
  ASSERT_NE(e, nullptr);
  // The image is created with four components, so without this flag the three-component storage
  // would not match its texel size.
  ASSERT_TRUE(e->f.expand_rgb);
  fresh(e);
  const std::vector<u8> src = deswizzled(t, 0, 0);
  // 2 x 2 texels of four components: 16 bytes for RGB8, 32 for RGB16F.
  const std::vector<u8> got = read_level(e, 0, 0, 4 * 4 * rc.e);
  ASSERT_EQ(got.size(), 16u * rc.e);
  for (u32 i = 0; i < 4; i++) {
    EXPECT_EQ(memcmp(&got[i * 4 * rc.e], &src[i * 3 * rc.e], 3 * rc.e), 0) << "texel " << i;
    // Only rc.e bytes are copied in, so the rest has to be zero for the comparison with the 32-bit
    // expected value.
    u32 one = 0;
    memcpy(&one, &got[i * 4 * rc.e + 3 * rc.e], rc.e);
    EXPECT_EQ(one, rc.one) << "texel " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, UploadRgb, ::testing::Values(RgbCase{RGB8, 1, 255}, RgbCase{RGB16F, 2, 0x3C00}));

TEST_F(Upload, PitchLinearStorageGivesOneLevelAndLayer) {
  up();
  const tex_t t = stored(QGX_TEXTURE_TARGET_2D, RGBA8, 20, 6, 1, 3, LINEAR);
  Tex *e = make(t);
  ASSERT_NE(e, nullptr);
  // The image must have more levels than the single one that linear storage can fill, or the
  // region count below would prove nothing.
  ASSERT_GE(e->pub.levels, 2u);
  // The callback is a plain function with a void pointer, so the lambda captures nothing and gets
  // the entry as its argument.
  const std::string log = image_logged([](void *p) { fresh((Tex *)p); }, e);
  EXPECT_EQ(tex_upload_test_regions(), 1u);
  // The further levels are left out quietly. They must not take the path that reports a missing
  // layout and fills the level with black.
  EXPECT_EQ(log.find("no CPU layout"), std::string::npos) << log;
  const u64 stride = qgx_tex_linear_stride(&t.d);
  const std::vector<u8> got = read_level(e, 0, 0, 20 * 6 * 4);
  // Compared row by row because the storage's stride may be larger than the 20 * 4 = 80 bytes of a
  // packed row in the image.
  for (u32 y = 0; y < 6; y++)
    EXPECT_EQ(memcmp(&got[y * 80], (const u8 *)(uintptr_t)t.mem + y * stride, 80), 0) << "row " << y;
}

TEST_F(Upload, DroppedLevelsAreSkipped) {
  settings({{"KZV_TEX_MAX", "2048"}});
  up();
  const tex_t t = stored(QGX_TEXTURE_TARGET_2D, RGBA8, 8192, 4, 1, 4);
  Tex *e = make(t);
  ASSERT_NE(e, nullptr);
  // 8192 has to be halved twice to reach the limit of 2048, so two of the four stored levels go
  // and two remain.
  ASSERT_EQ(e->pub.drop, 2);
  ASSERT_EQ(e->pub.width, 2048u);
  ASSERT_EQ(e->pub.levels, 2u);
  fresh(e);
  EXPECT_EQ(tex_upload_test_regions(), 2u);
  for (u32 lv = 0; lv < 2; lv++) {
    // Image level 0 is stored level 2, so the storage is read two levels further down than the
    // image.
    const std::vector<u8> want = deswizzled(t, lv + 2, 0);
    // The height of 4 is already 1 at stored level 2, so both levels are a single row: 8192 and
    // 4096 bytes.
    EXPECT_EQ(want.size(), (u64)(2048 >> lv) * 1 * 4);
    EXPECT_EQ(read_level(e, lv, 0, want.size()), want) << "image level " << lv;
  }
}

TEST_F(Upload, GpuOwnedImagesAreNeverUploaded) {
  up();
  const tex_t written = stored(QGX_TEXTURE_TARGET_2D, RGBA8, 16, 16, 1, 1);
  // This local hides the fixture's pool of the same name. stored() still uses the fixture's one,
  // chosen by the last argument.
  const tex_t gpu_pool = stored(QGX_TEXTURE_TARGET_2D, RGBA8, 16, 16, 1, 1, 0, true);
  Tex *w = make(written), *g = make(gpu_pool);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(g, nullptr);
  ASSERT_TRUE(w->pub.mirrored);
  ASSERT_FALSE(g->pub.mirrored);
  fresh(w);
  ASSERT_EQ(w->n_up, 1u);
  // The entry was mirrored and uploaded once, so from here on only this mark can hold back another
  // upload.
  w->pub.gpu_owned = 1;
  // Changed bytes and a new epoch together are what makes a mirrored, untracked texture upload
  // again, as the next test shows. The count staying at 1 is therefore due to the ownership.
  memset((void *)(uintptr_t)written.mem, 0x5A, 64);
  tex_submit_epoch.fetch_add(1);
  fresh(w);
  fresh(g);
  EXPECT_EQ(w->n_up, 1u);
  EXPECT_EQ(g->n_up, 0u);
  EXPECT_EQ(g->uploaded, 0);
}

// Host memory lies outside every write-watched reservation, as storage does on a platform
// without a write watch.
TEST_F(Upload, UntrackedStorageIsHashedOncePerEpochAndUploadedWhenItChanged) {
  up();
  // The whole sequence below depends on hashing being on; with it off every check uploads.
  ASSERT_EQ(hash_untracked(), 1);
  const tex_t t = stored(QGX_TEXTURE_TARGET_2D, RGBA8, 16, 16, 1, 1);
  Tex *e = make(t);
  ASSERT_NE(e, nullptr);
  u8 *s = (u8 *)(uintptr_t)t.mem;
  fresh(e);
  ASSERT_EQ(e->n_up, 1u);
  fresh(e);  // same epoch, nothing written
  EXPECT_EQ(e->n_up, 1u);
  // Changes the first 256 bytes of the storage without telling the registry, so only a new hash
  // can find it.
  memset(s, 0x11, 256);
  fresh(e);  // same epoch: already hashed in it
  EXPECT_EQ(e->n_up, 1u);
  // The write missed in the old epoch is not lost: the first check in the new epoch hashes again,
  // sees the difference and uploads.
  tex_submit_epoch.fetch_add(1);
  fresh(e);
  EXPECT_EQ(e->n_up, 2u);
  EXPECT_EQ(read_level(e, 0, 0, 16 * 16 * 4), deswizzled(t, 0, 0));
  tex_submit_epoch.fetch_add(1);
  fresh(e);  // hashed again, unchanged
  EXPECT_EQ(e->n_up, 2u);
  // The stats are taken with the registry lock held, as make_fresh is called.
  tex_lock_enter();
  TexUploadStats st;
  tex_upload_stats_take(&st);
  tex_lock_leave();
  // n_up stands at 2 by now, yet the stats are expected to hold one upload. Its size is that of
  // the whole storage, though only 256 bytes were changed.
  EXPECT_EQ(st.n, 1u);
  EXPECT_EQ(st.bytes, t.L.size);
}

TEST_F(Upload, UntrackedStorageWithoutHashingIsUploadedAtEveryCheck) {
  settings({{"KZV_TEX_HASH_UNTRACKED", "0"}});
  tex_upload_test_reset();
  up();
  const tex_t t = stored(QGX_TEXTURE_TARGET_2D, RGBA8, 16, 16, 1, 1);
  Tex *e = make(t);
  ASSERT_NE(e, nullptr);
  fresh(e);
  fresh(e);
  fresh(e);
  // Nothing is written and the epoch stays the same between the three checks, so each upload comes
  // from the check alone. With hashing on, the same calls would give 1.
  EXPECT_EQ(e->n_up, 3u);
}

// A level without a CPU layout (a pitch-linear array has none) decodes to transparent black.
struct NoLayoutCase {
  i32 format;
  bool astc_native;  // the device samples ASTC itself (the image keeps the blocks)
  const char *astc;  // KZV_ASTC: decoded on the CPU or on the GPU
};

int answer_no(VkFormat) { return 0; }
int answer_yes(VkFormat) { return 1; }
// Fixed answers in place of the device's own, so that both the decoding path and the native one
// can be asked for on any device.
const TexDeviceAnswers kCpuAstc{nullptr, answer_no, nullptr};
const TexDeviceAnswers kNativeAstc{nullptr, answer_yes, nullptr};

class UploadNoLayout : public TexUpWorld, public ::testing::WithParamInterface<NoLayoutCase> {
 protected:
  void TearDown() override {
    TexUpWorld::TearDown();
    // The answers are global, so they are cleared here to keep them from reaching the next test.
    tex_device_answers_set(nullptr);
  }
};

TEST_P(UploadNoLayout, DecodesToTransparentBlack) {
  const NoLayoutCase nc = GetParam();
  // Has to happen before the texture is made, because the answer decides whether its image keeps
  // ASTC blocks or holds decoded texels.
  if (nc.format == ASTC4) tex_device_answers_set(nc.astc_native ? &kNativeAstc : &kCpuAstc);
  settings({{"KZV_ASTC", nc.astc}});
  up();
  const tex_t t = stored(QGX_TEXTURE_TARGET_2D_ARRAY, nc.format, 8, 8, 1, 1, LINEAR);
  Tex *e = make(t);
  // The forced answer cannot give the device a format it lacks, so a missing entry is a skip in
  // the native case. In the other cases it is a failure.
  if (!e && nc.astc_native) GTEST_SKIP() << "the device cannot make ASTC images";
  ASSERT_NE(e, nullptr);
  const std::string log = image_logged([](void *p) { fresh((Tex *)p); }, e);
  EXPECT_NE(log.find("level 0 layer 0 has no CPU layout"), std::string::npos) << log;
  // Filling with black counts as an upload, so the entry is not left waiting for contents.
  EXPECT_EQ(e->uploaded, 1);
  if (nc.format == ASTC4 && nc.astc_native) {
    // The image keeps blocks: every one is the void-extent block of zero colour.
    u8 block[16];
    astc_void_block(block);
    // 8 x 8 texels in 4 x 4 blocks make 4 blocks of 16 bytes.
    const std::vector<u8> got = read_level(e, 0, 0, 4 * 16);
    for (u32 b = 0; b < 4; b++) EXPECT_EQ(memcmp(&got[b * 16], block, 16), 0) << "block " << b;
    return;
  }
  // The plain format and both ASTC decoders end in RGBA8 texels, so one expectation of 256 zero
  // bytes serves them all.
  EXPECT_EQ(read_level(e, 0, 0, 8 * 8 * 4), std::vector<u8>(8 * 8 * 4, 0));
}

INSTANTIATE_TEST_SUITE_P(Formats, UploadNoLayout,
                         ::testing::Values(NoLayoutCase{RGBA8, false, nullptr}, NoLayoutCase{ASTC4, false, "cpu"},
                                           NoLayoutCase{ASTC4, false, "gpu"}, NoLayoutCase{ASTC4, true, nullptr}));

TEST(UploadVoidBlock, DecodesToZeroInEveryFootprintAndColourSpace) {
  u8 block[16];
  astc_void_block(block);
  const int fp[][2] = {{4, 4}, {5, 4}, {6, 6}, {8, 8}, {10, 10}, {12, 12}};
  for (const auto &f : fp)
    for (bool srgb : {false, true}) {
      // Room for the largest footprint in the list, 12 x 12 texels of 4 bytes.
      u8 out[12 * 12 * 4];
      // A non-zero fill, so a texel the decoder does not write fails the check for zero.
      memset(out, 0x77, sizeof out);
      EXPECT_TRUE(astc_decode_block(block, f[0], f[1], srgb, out));
      for (int i = 0; i < f[0] * f[1] * 4; i++) ASSERT_EQ(out[i], 0) << f[0] << "x" << f[1] << " srgb " << srgb;
    }
}

}  // namespace
