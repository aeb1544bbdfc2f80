// ASTC decoded on the GPU where the software driver cannot sample it, against the CPU decoder:
// uploads of every footprint (with void-extent and error blocks, partial edge blocks, two levels
// and two layers) equal to it texel for texel, also as KZV_ASTC=check sees them; BC7 and BC1
// re-encoded uploads within the encoders' bounds; texel writes; copies of ASTC boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/qgx/tex/tex_deswizzle.h"
#include "gfx/vk/tex/texels/vk_tex_texels.h"
#include "gfx/vk/tex/upload/upload_int.h"
#include "gfx/vk/tex/upload/vk_tex_upload.h"
#include "tests/support/vk_image_read.h"
#include "tests/vk/tex/astc/astc_world.h"
#include "tests/vk/tex/astc/bc_decode.h"
#include "tests/vk/tex/texels/texels_world.h"
#include "tests/vk/tex/upload/texup_world.h"

namespace {

constexpr i32 T2D = QGX_TEXTURE_TARGET_2D, TARRAY = QGX_TEXTURE_TARGET_2D_ARRAY;

// Texels that differ between two RGBA8 images, and the first of them.
struct Diff {
  u64 n = 0;
  u64 first = 0;
  u32 cpu = 0, gpu = 0;
};
Diff diff(const std::vector<u8> &cpu, const std::vector<u8> &gpu) {
  Diff d;
  for (size_t t = 0; t * 4 < cpu.size() && t * 4 < gpu.size(); t++) {
    if (!memcmp(&cpu[t * 4], &gpu[t * 4], 4)) continue;
    if (!d.n++) {
      d.first = t;
      memcpy(&d.cpu, &cpu[t * 4], 4);
      memcpy(&d.gpu, &gpu[t * 4], 4);
    }
  }
  return d;
}

u32 lv_size(u32 v, u32 lv) { return std::max(v >> lv, 1u); }

std::string log_of(const std::function<void()> &fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

// WriteTexels of tight block rows (row bytes apart), and what it logged.
std::string logged_write(Tex *e, const QGXcopyRegion *r, const std::vector<u8> &blocks, u64 row) {
  return log_of([&] { vk_write_texels(&e->t, nullptr, r, blocks.data(), (i64)row, (i64)blocks.size()); });
}

// An ASTC texture in mirrored host storage whose levels and layers hold the given blocks.
class AstcUpload : public TexUpWorld {
 protected:
  // Storage of format with blocks made by make(level, layer, block count); the blocks are kept
  // in blocks_[level][layer].
  tex_t astc_stored(i32 target, int format, u32 w, u32 h, u32 layers, u32 levels,
                    const std::function<std::vector<u8>(u32)> &make) {
    tex_t t = stored(target, format, w, h, layers, levels);
    memset((void *)(uintptr_t)t.mem, 0, t.L.size);  // padding between levels: empty blocks
    u32 bw = 0, bh = 0;
    qgx_fmt_bpb(format, &bw, &bh);
    blocks_.assign(levels, {});
    for (u32 lv = 0; lv < levels; lv++) {
      const u32 lw = lv_size(w, lv), lh = lv_size(h, lv);
      const u32 bx = (lw + bw - 1) / bw, by = (lh + bh - 1) / bh;
      for (u32 layer = 0; layer < layers; layer++) {
        blocks_[lv].push_back(make(bx * by));
        EXPECT_EQ(qgx_swizzle(&t.d, lv, layer, blocks_[lv][layer].data(), (u64)bx * 16, (void *)(uintptr_t)t.mem), 0);
      }
    }
    return t;
  }
  std::vector<std::vector<std::vector<u8>>> blocks_;
  AstcRng rng_;
};

struct FootCase {
  int index;  // footprint
  bool srgb;
  const char *mode;  // KZV_ASTC
};

class AstcUploads : public AstcUpload, public ::testing::WithParamInterface<FootCase> {};

// Level 0 leaves partial blocks at the right and bottom; level 1 is half of it.
TEST_P(AstcUploads, DecodeOnTheGpuEqualsTheCpuDecoder) {
  const FootCase &k = GetParam();
  const int bw = kFootprints[k.index][0], bh = kFootprints[k.index][1];
  const int format = (k.srgb ? kAstcSrgb : kAstcLinear) + k.index;
  settings({{"KZV_ASTC", k.mode}});
  up();
  ASSERT_EQ(vk_astc_gpu(), 1);
  const u32 w = bw * 9 - 1 - (bw > 5), h = bh * 7 - 2;
  tex_t t = astc_stored(TARRAY, format, w, h, 2, 2, [&](u32 n) { return astc_mixed_blocks(&rng_, n, bw, bh); });
  Tex *e = make(t);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->f.astc_bc7, 0);  // small: kept as RGBA8
  u64 textures0, texels0, differ0;
  up_astc_check_totals(&textures0, &texels0, &differ0);
  const std::string log = log_of([&] { fresh(e); });
  u64 texels = 0;
  for (u32 lv = 0; lv < 2; lv++) {
    const u32 lw = lv_size(w, lv), lh = lv_size(h, lv);
    for (u32 layer = 0; layer < 2; layer++) {
      const std::vector<u8> cpu = astc_cpu(blocks_[lv][layer], lw, lh, bw, bh, k.srgb);
      const Diff d = diff(cpu, read_level(e, lv, layer, (u64)lw * lh * 4));
      EXPECT_EQ(d.n, 0u) << "level " << lv << " layer " << layer << ": first texel " << d.first << " cpu " << std::hex
                         << d.cpu << " gpu " << d.gpu;
      texels += (u64)lw * lh;
    }
  }
  EXPECT_EQ(count_of(log, "not decoded on the GPU"), 0) << log;
  u64 textures, compared, differ;
  up_astc_check_totals(&textures, &compared, &differ);
  const bool check = !strcmp(k.mode, "check");
  EXPECT_EQ(textures - textures0, check ? 1u : 0u);
  EXPECT_EQ(compared - texels0, check ? texels : 0u);
  EXPECT_EQ(differ - differ0, 0u);
  EXPECT_EQ(count_of(log, "texels differ"), 0) << log;
}

std::vector<FootCase> foot_cases() {
  std::vector<FootCase> v;
  for (int i = 0; i < 14; i++) {
    v.push_back({i, false, "gpu"});
    v.push_back({i, true, "check"});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Footprints, AstcUploads, ::testing::ValuesIn(foot_cases()),
                         [](const ::testing::TestParamInfo<FootCase> &i) {
                           return std::to_string(kFootprints[i.param.index][0]) + "x" +
                                  std::to_string(kFootprints[i.param.index][1]) + (i.param.srgb ? "Srgb" : "Linear") +
                                  (strcmp(i.param.mode, "check") ? "" : "Check");
                         });

TEST_F(AstcUpload, TheCheckSaysWhatItComparedAtTheFirstTexture) {
  settings({{"KZV_ASTC", "check"}});
  up();
  u64 textures0, texels0, differ0;
  up_astc_check_totals(&textures0, &texels0, &differ0);
  tex_t t = astc_stored(T2D, kAstcLinear, 40, 24, 1, 1, [&](u32 n) { return astc_mixed_blocks(&rng_, n, 4, 4); });
  Tex *e = make(t);
  ASSERT_NE(e, nullptr);
  const std::string log = log_of([&] { fresh(e); });
  const std::string line = "vk: ASTC check: " + std::to_string(textures0 + 1) + " textures, " +
                           std::to_string(texels0 + 960) + " texels compared, " + std::to_string(differ0) +
                           " textures differ";
  EXPECT_EQ(count_of(log, line), textures0 == 0 ? 1 : 0) << log;
}

// A read-back that differs from the CPU decode is counted and said with its first texel.
TEST_F(AstcUpload, TheCheckSaysWhereTheGpuDiffers) NO_THREAD_SAFETY_ANALYSIS {
  settings({{"KZV_ASTC", "check"}});
  up();
  tex_t t = astc_stored(T2D, kAstcLinear, 8, 4, 1, 1, [&](u32 n) { return astc_void_blocks(&rng_, n, false); });
  Tex *e = make(t);
  ASSERT_NE(e, nullptr);
  const std::vector<u8> cpu = astc_cpu(blocks_[0][0], 8, 4, 4, 4, false);
  u64 textures0, texels0, differ0;
  up_astc_check_totals(&textures0, &texels0, &differ0);
  UpAstcCheck c{};
  up_astc_check_begin(&c, 8 * 4 * 4, 32);
  memcpy(c.raw, blocks_[0][0].data(), 32);
  std::vector<u8> gpu = cpu;
  gpu[6 * 4 + 1] ^= 1;  // texel 6, green
  gpu[7 * 4 + 3] ^= 0x80;
  memcpy((void *)c.rb_map, gpu.data(), gpu.size());
  const VkAstcRegion r = astc_region(0, 8, 4);
  const std::string log = log_of([&] {
    tex_lock_enter();
    up_astc_check_end(e, &c, &r, 1, 1);
    tex_lock_leave();
  });
  char want[160];
  snprintf(want, sizeof want,
           "vk: ASTC check: texture %#llx fmt 0x79 8x4: 2 texels differ, first region 0 texel 6 cpu %02x%02x%02x%02x "
           "gpu %02x%02x%02x%02x",
           (unsigned long long)e->pub.addr, cpu[24], cpu[25], cpu[26], cpu[27], gpu[24], gpu[25], gpu[26], gpu[27]);
  EXPECT_EQ(count_of(log, want), 1) << log;
  u64 textures, texels, differ;
  up_astc_check_totals(&textures, &texels, &differ);
  EXPECT_EQ(textures - textures0, 1u);
  EXPECT_EQ(texels - texels0, 32u);
  EXPECT_EQ(differ - differ0, 1u);
  EXPECT_EQ(count_of(log, " textures differ"), 1) << log;  // every texture that differs is said
}

// Void-extent colours (random, alpha ones and zeros among them) through the BC7 encoder: every
// channel within 2 of the CPU decode.
struct BcCase {
  const char *name;
  int index;   // footprint
  int bc;      // 1 BC7, 2 BC1
  u32 w, h;
};

class AstcReencoded : public AstcUpload, public ::testing::WithParamInterface<BcCase> {};

TEST_P(AstcReencoded, UploadIsWithinTheEncodersBound) {
  const BcCase &k = GetParam();
  const int bw = kFootprints[k.index][0], bh = kFootprints[k.index][1];
  settings({{"KZV_ASTC_BC1", k.bc == 2 ? "1" : "0"}});
  up();
  ASSERT_EQ(vk_astc_bc7(), 1);
  u32 i = 0;
  tex_t t = astc_stored(T2D, kAstcLinear + k.index, k.w, k.h, 1, 1, [&](u32 n) {
    std::vector<u8> b = astc_void_blocks(&rng_, n, k.bc == 2);
    // Alpha fully clear and fully set among the random ones.
    for (size_t at = 0; k.bc == 1 && at < b.size(); at += 16, i++)
      if (i % 7 == 3) memset(&b[at + 14], i % 2 ? 0xFF : 0, 2);
    return b;
  });
  Tex *e = make(t);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->f.astc_bc7, k.bc);
  fresh(e);
  const int bytes = k.bc == 1 ? 16 : 8;
  const u64 nblocks = (u64)((k.w + 3) / 4) * ((k.h + 3) / 4);
  int bad = 0;
  const std::vector<u8> got = bc_image(read_level(e, 0, 0, nblocks * bytes), k.w, k.h, bytes, &bad);
  EXPECT_EQ(bad, 0);
  const std::vector<u8> want = astc_cpu(blocks_[0][0], k.w, k.h, bw, bh, false);
  EXPECT_LE(bc_largest_error(want, got, k.bc == 2), k.bc == 1 ? 2 : 5);
}

INSTANTIATE_TEST_SUITE_P(Encoders, AstcReencoded,
                         ::testing::Values(BcCase{"Bc7Of4x4", 0, 1, 320, 256}, BcCase{"Bc7Of8x8", 7, 1, 323, 250},
                                           BcCase{"Bc7Of12x12", 13, 1, 311, 298}, BcCase{"Bc1Of8x8", 7, 2, 323, 250}),
                         [](const ::testing::TestParamInfo<BcCase> &i) { return std::string(i.param.name); });

class AstcTexels : public TexelsWorld {};

// WriteTexels of raw blocks into decoded ASTC: the region holds their decode, partial blocks at
// its right and bottom edge cut.
TEST_F(AstcTexels, WrittenBlocksAreDecodedOnTheGpu) {
  AstcRng rng;
  const struct {
    int index;
    bool srgb;
    QGXcopyRegion r;
  } cases[] = {{0, false, {8, 4, 0, 20, 12, 1}}, {4, true, {12, 6, 0, 17, 13, 1}}, {13, false, {0, 12, 0, 64, 40, 1}}};
  for (const auto &k : cases) {
    const int bw = kFootprints[k.index][0], bh = kFootprints[k.index][1];
    SCOPED_TRACE(std::to_string(bw) + "x" + std::to_string(bh));
    Tex *e = entry(texel_tex(T2D, (k.srgb ? kAstcSrgb : kAstcLinear) + k.index, 64, 64, 1, 1,
                             0x700000 + 0x100000 * (u64)k.index, 0));
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->f.astc_bc7, 0);
    const u32 bx = (k.r.width + bw - 1) / bw, by = (k.r.height + bh - 1) / bh;
    const std::vector<u8> blocks = astc_mixed_blocks(&rng, bx * by, bw, bh);
    const std::string log = logged_write(e, &k.r, blocks, bx * 16);
    EXPECT_EQ(count_of(log, "not decoded on the GPU"), 0) << log;
    settle();
    const std::vector<u8> img = vk_test_read_image(e->pub.image, 0, 0, {64, 64, 1}, 64 * 64 * 4);
    std::vector<u8> region;
    for (i32 y = 0; y < k.r.height; y++)
      region.insert(region.end(), img.begin() + ((k.r.yoffset + y) * 64 + k.r.xoffset) * 4,
                    img.begin() + ((k.r.yoffset + y) * 64 + k.r.xoffset + k.r.width) * 4);
    const Diff d = diff(astc_cpu(blocks, k.r.width, k.r.height, bw, bh, k.srgb), region);
    EXPECT_EQ(d.n, 0u) << "first texel " << d.first << " cpu " << std::hex << d.cpu << " gpu " << d.gpu;
  }
}

// Void extents of 8x8 blocks: every 4x4 block of the encoder sees one colour, which mode 6 keeps
// within 2.
TEST_F(AstcTexels, WrittenBlocksOfABc7TextureAreEncodedAgain) {
  settings({{"KZV_ASTC_BC1", "0"}});
  AstcRng rng;
  Tex *e = entry(texel_tex(T2D, kAstcLinear + 7, 320, 320, 1, 1, 0x800000, 0));
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->f.astc_bc7, 1);
  const QGXcopyRegion r{16, 40, 0, 40, 30, 1};
  const std::vector<u8> blocks = astc_void_blocks(&rng, 5 * 4, false);
  const std::string log = logged_write(e, &r, blocks, 5 * 16);
  EXPECT_EQ(count_of(log, "not decoded on the GPU"), 0) << log;
  settle();
  int bad = 0;
  const std::vector<u8> all =
      bc_image(vk_test_read_image(e->pub.image, 0, 0, {320, 320, 1}, 80 * 80 * 16), 320, 320, 16, &bad);
  std::vector<u8> region;
  for (i32 y = 0; y < r.height; y++)
    region.insert(region.end(), all.begin() + ((r.yoffset + y) * 320 + r.xoffset) * 4,
                  all.begin() + ((r.yoffset + y) * 320 + r.xoffset + r.width) * 4);
  EXPECT_EQ(bad, 80 * 80 - 10 * 8);  // only the written blocks hold mode 6
  EXPECT_LE(bc_largest_error(astc_cpu(blocks, r.width, r.height, 8, 8, false), region, false), 2);
}

// Copies of ASTC boxes into a BC7 image: decoded on the GPU from the source's storage.
class AstcCopy : public AstcUpload {};

TEST_F(AstcCopy, ABoxIsDecodedIntoTheDestinationAsBc7) {
  settings({{"KZV_ASTC_PROBE_LEVEL", "0"}});
  up();
  ASSERT_EQ(vk_astc_bc7(), 1);
  tex_t t = astc_stored(T2D, kAstcLinear, 64, 64, 1, 1, [&](u32 n) { return astc_void_blocks(&rng_, n, false); });
  Tex *dst = make(texture(T2D, 77, 64, 64, 1, 1));  // BC7
  ASSERT_NE(dst, nullptr);
  int ok = -1;
  const std::string log = log_of([&] {
    ok = vk_texture_astc_copy(&t, 0, 0, 1, 16, 8, 32, 24, &dst->pub, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 8, 4, 1);
  });
  ASSERT_EQ(ok, 1) << log;
  EXPECT_EQ(count_of(log, "vk: ASTC 32x24 (fmt 0x79) level 0 layer 0 x1 -> BC7 level 0 layer 0 at 8,4: decoded"), 1)
      << log;
  EXPECT_EQ(count_of(log, "vk: ASTC probe:"), 0) << log;  // more than 64 texels
  settle();
  int bad = 0;
  const std::vector<u8> all = bc_image(read_level(dst, 0, 0, 16 * 16 * 16), 64, 64, 16, &bad);
  EXPECT_EQ(bad, 16 * 16 - 8 * 6);  // only the copied blocks hold mode 6
  // The source box: blocks 4..11 of rows 2..7 of the level.
  std::vector<u8> box;
  for (u32 by = 2; by < 8; by++)
    box.insert(box.end(), blocks_[0][0].begin() + (by * 16 + 4) * 16, blocks_[0][0].begin() + (by * 16 + 12) * 16);
  const std::vector<u8> want = astc_cpu(box, 32, 24, 4, 4, false);
  std::vector<u8> got;
  for (u32 y = 0; y < 24; y++)
    got.insert(got.end(), all.begin() + ((4 + y) * 64 + 8) * 4, all.begin() + ((4 + y) * 64 + 40) * 4);
  EXPECT_LE(bc_largest_error(want, got, false), 2);
}

TEST_F(AstcCopy, SmallCopiesIntoTheProbedLevelAreDescribed) {
  settings({{"KZV_ASTC_PROBE_LEVEL", "0"}});
  up();
  const u16 rgba[4] = {0x1234, 0x80FF, 0xFF00, 0x4000};
  tex_t t = astc_stored(T2D, kAstcLinear, 16, 16, 1, 1, [&](u32 n) {
    std::vector<u8> b(n * 16);
    for (u32 i = 0; i < n; i++) {
      const u64 lo = 0xFFFFFFFFFFFFFDFCull;
      memcpy(&b[i * 16], &lo, 8);
      memcpy(&b[i * 16 + 8], rgba, 8);
    }
    return b;
  });
  Tex *dst = make(texture(T2D, 77, 16, 16, 1, 1));
  ASSERT_NE(dst, nullptr);
  int ok[2] = {-1, -1};
  const u64 dispatched = astc_cnt.n_dispatch.load();
  const std::string log = log_of([&] {
    ok[0] = vk_texture_astc_copy(&t, 0, 0, 1, 6, 0, 8, 8, &dst->pub, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 0, 0, 1);
    EXPECT_EQ(astc_cnt.n_dispatch.load(), dispatched);
    ok[1] = vk_texture_astc_copy(&t, 0, 0, 1, 0, 0, 8, 8, &dst->pub, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 0, 0, 1);
  });
  EXPECT_EQ(ok[0], 0);  // x = 6 is not on a 4x4 block: nothing recorded, nothing said
  EXPECT_EQ(ok[1], 1);
  EXPECT_EQ(count_of(log, "at 0,0: "), 1) << log;
  EXPECT_EQ(count_of(log, "vk: ASTC probe: level 0 -> 0 layer 0 8x8: block fcfdffffffffffff3412ff8000ff0040, mean "
                          "RGBA 18 128 255 64"),
            1)
      << log;
}

}  // namespace
