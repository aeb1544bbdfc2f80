// The QGX texture format table: formats, flags, refusals and the fallbacks on a device that
// lacks optional formats.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "gfx/vk/tex/tex.h"
#include "gfx/vk/tex/tex_int.h"

namespace {

// A device whose optimal-tiling features are full except for the formats in `lacking`.
std::set<VkFormat> lacking;
// A lacking format still reports the sampled bit, so a test that sees it refused knows that mere
// sampling was not enough. The return value 1 says that the device answered.
int fake_features(VkFormat f, VkFormatFeatureFlags *optimal) {
  *optimal = lacking.count(f) ? VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT : 0xFFFFFFFFu;
  return 1;
}
// Returns 0 and leaves the output untouched, which stands for having no device to ask.
int no_device(VkFormat, VkFormatFeatureFlags *) { return 0; }
// The answers are plain function pointers and carry no state, so the tests steer them through
// these globals.
int astc_native_on, astc_bc7_on;
int fake_native(VkFormat) { return astc_native_on; }
int fake_bc7(void) { return astc_bc7_on; }

class TexFormat : public ::testing::Test {
 protected:
  void use(int (*features)(VkFormat, VkFormatFeatureFlags *)) {
    // The struct is a member of the fixture so that the pointer handed over stays valid for the
    // whole test. TearDown withdraws it before the fixture is destroyed.
    answers = TexDeviceAnswers{features, fake_native, fake_bc7};
    tex_device_answers_set(&answers);
  }
  void SetUp() override {
    // The globals outlive each fixture, so whatever the test before left in them has to be cleared
    // here.
    lacking.clear();
    astc_native_on = astc_bc7_on = 0;
    use(fake_features);
  }
  void TearDown() override { tex_device_answers_set(nullptr); }
  TexDeviceAnswers answers{};
};

// Joins the four channel entries into one string, so {4, 3, 2, 5} reads "4325" and a mismatch
// shows all four at once.
std::string chan(const TexVkFormat &f) {
  return std::to_string(f.chan[0]) + std::to_string(f.chan[1]) + std::to_string(f.chan[2]) +
         std::to_string(f.chan[3]);
}

// Samples the table on a device that has everything. Number 53 is the one row whose vk differs
// from its ideal: D24 with stencil is served as D32 with stencil even here. The need masks differ
// in a single bit, 0x200, set exactly on the rows that have depth or stencil.
TEST_F(TexFormat, ServedFormats) {
  const struct {
    int qgx;
    VkFormat vk, ideal;
    u32 need;
    int expand_rgb, alpha_one, depth, stencil;
    const char *chan;
  } rows[] = {
      {1, VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM, 0xC001, 0, 0, 0, 0, "0000"},
      {12, VK_FORMAT_R32_SINT, VK_FORMAT_R32_SINT, 0xC001, 0, 0, 0, 0, "0000"},
      {21, VK_FORMAT_R16G16_SINT, VK_FORMAT_R16G16_SINT, 0xC001, 0, 0, 0, 0, "0000"},
      {25, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, 0xC001, 1, 0, 0, 0, "0000"},
      {29, VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT, 0xC001, 1, 0, 0, 0, "0000"},
      {36, VK_FORMAT_R32G32B32A32_SINT, VK_FORMAT_R32G32B32A32_SINT, 0xC001, 1, 0, 0, 0, "0000"},
      {37, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, 0xC001, 0, 0, 0, 0, "0000"},
      {109, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, 0xC001, 0, 1, 0, 0, "0000"},
      {120, VK_FORMAT_R32G32B32A32_SINT, VK_FORMAT_R32G32B32A32_SINT, 0xC001, 0, 1, 0, 0, "0000"},
      {153, VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM, 0xC001, 0, 0, 0, 0, "0000"},
      {155, VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_B8G8R8A8_SRGB, 0xC001, 0, 0, 0, 0, "0000"},
      {55, VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_R8G8B8A8_SRGB, 0xC001, 0, 1, 0, 0, "0000"},
      {49, VK_FORMAT_S8_UINT, VK_FORMAT_S8_UINT, 0xC201, 0, 0, 0, 1, "0000"},
      {50, VK_FORMAT_D16_UNORM, VK_FORMAT_D16_UNORM, 0xC201, 0, 0, 1, 0, "0000"},
      {51, VK_FORMAT_D32_SFLOAT, VK_FORMAT_D32_SFLOAT, 0xC201, 0, 0, 1, 0, "0000"},
      {53, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT, 0xC201, 0, 0, 1, 1, "0000"},
      {54, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT, 0xC201, 0, 0, 1, 1, "0000"},
      {57, VK_FORMAT_A4B4G4R4_UNORM_PACK16, VK_FORMAT_A4B4G4R4_UNORM_PACK16, 0xC001, 0, 0, 0, 0, "0000"},
      {58, VK_FORMAT_A1R5G5B5_UNORM_PACK16, VK_FORMAT_A1R5G5B5_UNORM_PACK16, 0xC001, 0, 1, 0, 0, "4325"},
      {59, VK_FORMAT_A1R5G5B5_UNORM_PACK16, VK_FORMAT_A1R5G5B5_UNORM_PACK16, 0xC001, 0, 0, 0, 0, "4325"},
      {60, VK_FORMAT_B5G6R5_UNORM_PACK16, VK_FORMAT_B5G6R5_UNORM_PACK16, 0xC001, 0, 0, 0, 0, "0000"},
      {64, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, 0xC001, 0, 0, 0, 0, "0000"},
      {72, VK_FORMAT_BC3_SRGB_BLOCK, VK_FORMAT_BC3_SRGB_BLOCK, 0xC001, 0, 0, 0, 0, "0000"},
      {80, VK_FORMAT_BC6H_UFLOAT_BLOCK, VK_FORMAT_BC6H_UFLOAT_BLOCK, 0xC001, 0, 0, 0, 0, "0000"},
      {106, VK_FORMAT_A2B10G10R10_SINT_PACK32, VK_FORMAT_A2B10G10R10_SINT_PACK32, 0xC001, 0, 0, 0, 0, "0000"},
      {150, VK_FORMAT_A1R5G5B5_UNORM_PACK16, VK_FORMAT_A1R5G5B5_UNORM_PACK16, 0xC001, 0, 1, 0, 0, "0000"},
      {152, VK_FORMAT_R5G5B5A1_UNORM_PACK16, VK_FORMAT_R5G5B5A1_UNORM_PACK16, 0xC001, 0, 0, 0, 0, "0000"},
  };
  for (const auto &r : rows) {
    TexVkFormat f;
    ASSERT_EQ(tex_vk_format(r.qgx, &f), 1) << r.qgx;
    EXPECT_EQ(f.vk, r.vk) << r.qgx;
    EXPECT_EQ(f.ideal, r.ideal) << r.qgx;
    EXPECT_EQ(f.need, r.need) << r.qgx;
    EXPECT_EQ(f.expand_rgb, r.expand_rgb) << r.qgx;
    EXPECT_EQ(f.alpha_one, r.alpha_one) << r.qgx;
    EXPECT_EQ(f.depth, r.depth) << r.qgx;
    EXPECT_EQ(f.stencil, r.stencil) << r.qgx;
    EXPECT_EQ(chan(f), r.chan) << r.qgx;
    // No row here is an ASTC format, so the block size and both ASTC flags must all be 0, which
    // one sum checks.
    EXPECT_EQ(f.astc_bw + f.astc_bh + f.astc_srgb + f.astc_bc7, 0) << r.qgx;
    EXPECT_EQ(f.reason, nullptr) << r.qgx;
  }
}

// Walks past both ends of the table, from -3 to 169. The numbers 1 to 156 are served except 81 to
// 104, 107 and 108, which leaves 130 served. A new format or a newly served one needs the bounds
// here changed too.
TEST_F(TexFormat, EveryNumberIsServedOrRefusedWithAReason) {
  for (int q = -3; q < 170; ++q) {
    TexVkFormat f;
    const int ok = tex_vk_format(q, &f);
    const int integer_as_float = (q >= 81 && q <= 104) || q == 107 || q == 108;
    // Compares with a bool, so tex_vk_format has to return exactly 1 or 0, not just something
    // non-zero.
    EXPECT_EQ(ok, q >= 1 && q <= 156 && !integer_as_float) << q;
    if (ok) {
      EXPECT_NE(f.vk, VK_FORMAT_UNDEFINED) << q;
      EXPECT_EQ(f.reason, nullptr) << q;
    } else {
      ASSERT_NE(f.reason, nullptr) << q;
      EXPECT_EQ(f.vk, VK_FORMAT_UNDEFINED) << q;
      EXPECT_EQ(f.need, 0u) << q;
      // The last text is left for the integer-as-float numbers, since 0 and everything out of
      // range are picked out before it.
      const char *want = q == 0                ? "QGX_FORMAT_NONE"
                         : (q < 0 || q > 156) ? "not an QGX format"
                                              : "integer storage sampled as float (UI2F/I2F): Vulkan has no "
                                                "such format, needs a shader-side conversion";
      EXPECT_STREQ(f.reason, want) << q;
    }
  }
}

TEST_F(TexFormat, PackedFormatsFallBackWhenTheDeviceLacksThem) {
  const struct {
    int qgx;
    VkFormat exact, lacked, vk;
    const char *chan;
  } rows[] = {
      {57, VK_FORMAT_A4B4G4R4_UNORM_PACK16, VK_FORMAT_A4B4G4R4_UNORM_PACK16, VK_FORMAT_B4G4R4A4_UNORM_PACK16, "5234"},
      {60, VK_FORMAT_B5G6R5_UNORM_PACK16, VK_FORMAT_B5G6R5_UNORM_PACK16, VK_FORMAT_R5G6B5_UNORM_PACK16, "4325"},
      // The stand-in missing does not matter while the exact format is there.
      {57, VK_FORMAT_A4B4G4R4_UNORM_PACK16, VK_FORMAT_B4G4R4A4_UNORM_PACK16, VK_FORMAT_A4B4G4R4_UNORM_PACK16, "0000"},
      {60, VK_FORMAT_B5G6R5_UNORM_PACK16, VK_FORMAT_R5G6B5_UNORM_PACK16, VK_FORMAT_B5G6R5_UNORM_PACK16, "0000"},
  };
  for (const auto &r : rows) {
    lacking = {r.lacked};
    TexVkFormat f;
    ASSERT_EQ(tex_vk_format(r.qgx, &f), 1);
    EXPECT_EQ(f.vk, r.vk) << r.qgx;
    EXPECT_EQ(f.ideal, r.exact) << r.qgx;
    EXPECT_EQ(chan(f), r.chan) << r.qgx;
    EXPECT_EQ(f.vk != r.exact, strstr(f.note, "a mandatory one stands in") != nullptr) << r.qgx;
  }
  // Other packed formats never change, even when their format is lacking.
  lacking = {VK_FORMAT_A1R5G5B5_UNORM_PACK16};
  // Format 59 keeps its exact format when the device lacks it; the lack shows only through
  // tex_vk_format_supported.
  TexVkFormat f;
  ASSERT_EQ(tex_vk_format(59, &f), 1);
  EXPECT_EQ(f.vk, VK_FORMAT_A1R5G5B5_UNORM_PACK16);
  EXPECT_EQ(tex_vk_format_supported(&f), 0);
}

TEST_F(TexFormat, WithoutADeviceTheExactFormatRemains) {
  use(no_device);
  TexVkFormat f;
  ASSERT_EQ(tex_vk_format(57, &f), 1);
  EXPECT_EQ(f.vk, VK_FORMAT_A4B4G4R4_UNORM_PACK16);
  EXPECT_EQ(chan(f), "0000");
  EXPECT_EQ(tex_vk_format_supported(&f), 0);
}

// The same f is asked about twice with only the device changed in between, so support has to be
// worked out at each call and not kept in f from the lookup.
TEST_F(TexFormat, Supported) {
  TexVkFormat f;
  ASSERT_EQ(tex_vk_format(53, &f), 1);
  EXPECT_EQ(tex_vk_format_supported(&f), 1);
  lacking = {VK_FORMAT_D32_SFLOAT_S8_UINT};  // sampled only: no attachment, no transfers
  EXPECT_EQ(tex_vk_format_supported(&f), 0);
  // The fake device grants every feature to the undefined format as well, so this refusal must
  // come from the format being undefined.
  TexVkFormat none{};
  none.need = TEX_NEED_COLOR;
  EXPECT_EQ(tex_vk_format_supported(&none), 0);
}

// Native ASTC wins even when BC7 is on, as for 148, and leaves the block size and sRGB fields at 0
// although that format is sRGB. Otherwise the texture is decoded, to BC7 if allowed and else to
// RGBA8, and the fields describe the source blocks. The sRGB numbers lie 14 above their UNORM
// partners: 124 and 138 are both 6x5.
TEST_F(TexFormat, Astc) {
  const struct {
    int qgx, native, bc7;
    VkFormat vk, ideal;
    int bw, bh, srgb, astc_bc7;
  } rows[] = {
      {121, 1, 0, VK_FORMAT_ASTC_4x4_UNORM_BLOCK, VK_FORMAT_ASTC_4x4_UNORM_BLOCK, 0, 0, 0, 0},
      {148, 1, 1, VK_FORMAT_ASTC_12x12_SRGB_BLOCK, VK_FORMAT_ASTC_12x12_SRGB_BLOCK, 0, 0, 0, 0},
      {138, 0, 0, VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_ASTC_6x5_SRGB_BLOCK, 6, 5, 1, 0},
      {124, 0, 0, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_ASTC_6x5_UNORM_BLOCK, 6, 5, 0, 0},
      {129, 0, 1, VK_FORMAT_BC7_UNORM_BLOCK, VK_FORMAT_ASTC_10x5_UNORM_BLOCK, 10, 5, 0, 1},
      {146, 0, 1, VK_FORMAT_BC7_SRGB_BLOCK, VK_FORMAT_ASTC_10x10_SRGB_BLOCK, 10, 10, 1, 1},
      {134, 0, 0, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_ASTC_12x12_UNORM_BLOCK, 12, 12, 0, 0},
      {135, 0, 0, VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_ASTC_4x4_SRGB_BLOCK, 4, 4, 1, 0},
  };
  for (const auto &r : rows) {
    // Both switches are set before the lookup, because tex_vk_format asks for them during the
    // call.
    astc_native_on = r.native;
    astc_bc7_on = r.bc7;
    TexVkFormat f;
    ASSERT_EQ(tex_vk_format(r.qgx, &f), 1) << r.qgx;
    EXPECT_EQ(f.vk, r.vk) << r.qgx;
    EXPECT_EQ(f.ideal, r.ideal) << r.qgx;
    EXPECT_EQ(f.astc_bw, r.bw) << r.qgx;
    EXPECT_EQ(f.astc_bh, r.bh) << r.qgx;
    EXPECT_EQ(f.astc_srgb, r.srgb) << r.qgx;
    EXPECT_EQ(f.astc_bc7, r.astc_bc7) << r.qgx;
    EXPECT_EQ(f.need, 0xC001u) << r.qgx;
  }
}

// Pairs work in both directions. Undefined is the answer for a format without a twin, such as R16,
// but also for BC7 sRGB, although Vulkan has a UNORM BC7, so callers must be ready for it.
TEST(TexVkFormatHelpers, SrgbTwin) {
  const VkFormat rows[][2] = {
      {VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_R8G8B8A8_UNORM},
      {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB},
      {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_SRGB},
      {VK_FORMAT_A8B8G8R8_SRGB_PACK32, VK_FORMAT_A8B8G8R8_UNORM_PACK32},
      {VK_FORMAT_R8_UNORM, VK_FORMAT_R8_SRGB},
      {VK_FORMAT_R8G8_SRGB, VK_FORMAT_R8G8_UNORM},
      {VK_FORMAT_R16_UNORM, VK_FORMAT_UNDEFINED},
      {VK_FORMAT_BC7_SRGB_BLOCK, VK_FORMAT_UNDEFINED},
      {VK_FORMAT_UNDEFINED, VK_FORMAT_UNDEFINED},
  };
  for (const auto &r : rows) EXPECT_EQ(vk_srgb_twin(r[0]), r[1]) << r[0];
}

// Unsigned integer formats give 2, signed ones 1 and the rest 0. A UINT name is not enough:
// stencil, three-channel R8G8B8 and 64-bit R64 also give 0.
TEST(TexVkFormatHelpers, Numeric) {
  const struct {
    VkFormat f;
    int n;
  } rows[] = {
      {VK_FORMAT_R8_UINT, 2},          {VK_FORMAT_A2B10G10R10_UINT_PACK32, 2}, {VK_FORMAT_R32G32B32A32_UINT, 2},
      {VK_FORMAT_R16G16_SINT, 1},      {VK_FORMAT_A2B10G10R10_SINT_PACK32, 1}, {VK_FORMAT_R32_SINT, 1},
      {VK_FORMAT_R8G8B8A8_UNORM, 0},   {VK_FORMAT_R16_SFLOAT, 0},              {VK_FORMAT_S8_UINT, 0},
      {VK_FORMAT_R8G8B8_UINT, 0},      {VK_FORMAT_R64_UINT, 0},
  };
  for (const auto &r : rows) EXPECT_EQ(vk_format_numeric(r.f), r.n) << r.f;
}

}  // namespace
