// The readback formats' texel decoder: each decoding kind on texels with known values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gfx/vk/diag/vk_dump_fmt.h"

namespace {

// Checks the decoder that turns one texel of a readback format into four floats, and the lookups
// for a format's name and display mode. A table row gives a format, its bytes as they lie in
// memory and the four channels wanted. The test finds the format's description first and passes it
// to the decoder with the bytes. Formats without a description yield null, which callers have to
// check before decoding.
struct Case {
  VkFormat f;
  u8 bytes[16];
  float want[4];
};

TEST(DumpFmt, EachKindDecodes) {
  // Bytes are little-endian, and those not given are 0. Channels a format lacks come out as 0, and
  // alpha as 1. For the 16-bit float, 00 42 is 0x4200: exponent field 16 and half of the mantissa
  // range, so 1.5 * 2 = 3. In the A2R10G10B10 row the word is 0x400003FF: blue is full in the low
  // ten bits, and the top two bits hold 1 of 3.
  const Case cases[] = {
      {VK_FORMAT_R8_UNORM, {255}, {1, 0, 0, 1}},
      {VK_FORMAT_R8_SNORM, {0x81}, {-1, 0, 0, 1}},
      {VK_FORMAT_R8_SNORM, {0x80}, {-1, 0, 0, 1}},  // -128 / 127 is held at -1
      {VK_FORMAT_R8G8_SINT, {0xFE, 7}, {-2, 7, 0, 1}},
      {VK_FORMAT_B8G8R8A8_UNORM, {0, 0, 255, 255}, {1, 0, 0, 1}},  // red stored third
      {VK_FORMAT_R16_SFLOAT, {0x00, 0x42}, {3, 0, 0, 1}},
      {VK_FORMAT_R16G16B16A16_SFLOAT, {0x00, 0x7C, 0x00, 0xFC, 0x00, 0x38, 0x00, 0x3C}, {INFINITY, -INFINITY, 0.5f, 1}},
      {VK_FORMAT_R32_UINT, {0xE8, 0x03, 0, 0}, {1000, 0, 0, 1}},
      {VK_FORMAT_R32G32_SINT, {0xFF, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0}, {-1, 5, 0, 1}},
      {VK_FORMAT_A2B10G10R10_UNORM_PACK32, {0xFF, 0x03, 0, 0xC0}, {1, 0, 0, 1}},  // red in the low bits
      {VK_FORMAT_A2R10G10B10_UNORM_PACK32, {0xFF, 0x03, 0, 0x40}, {0, 0, 1, 1.0f / 3}},
      {VK_FORMAT_R5G6B5_UNORM_PACK16, {0x1F, 0xF8}, {1, 0, 1, 1}},
      // 11-11-10: red 1.0 (exponent 15), green 2.0 (16), blue 0.5 (14, 5-bit mantissa).
      {VK_FORMAT_B10G11R11_UFLOAT_PACK32, {0xC0, 0x03, 0x20, 0x70}, {1, 2, 0.5f, 1}},
      // 9-9-9 shared exponent 16: scale 2^-8; red 256 -> 1.
      {VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, {0x00, 0x01, 0x00, 0x80}, {1, 0, 0, 1}},
      {VK_FORMAT_D16_UNORM, {0xFF, 0xFF}, {1, 0, 0, 1}},
      {VK_FORMAT_D24_UNORM_S8_UINT, {0xFF, 0xFF, 0xFF, 0x12}, {1, 0, 0, 1}},  // stencil byte ignored
      {VK_FORMAT_D32_SFLOAT, {0, 0, 0x80, 0x3E}, {0.25f, 0, 0, 1}},
  };
  for (const Case &c : cases) {
    const Fmt *f = fmt_of(c.f);
    ASSERT_NE(f, nullptr) << c.f;
    float o[4];
    decode(f, c.bytes, o);
    // The comparison allows a few units in the last place, which 1/3 needs, and equal infinities
    // pass it.
    for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(o[k], c.want[k]) << f->name << " channel " << k;
  }
  // 0x7E01 has all exponent bits set and a mantissa that is not 0, which is NaN. It stands outside
  // the table because NaN compares unequal even to itself.
  u8 nan16[2] = {0x01, 0x7E};
  float o[4];
  decode(fmt_of(VK_FORMAT_R16_SFLOAT), nan16, o);
  EXPECT_TRUE(std::isnan(o[0]));
}

TEST(DumpFmt, NamesAndModes) {
  char tmp[16];
  EXPECT_STREQ(fmt_name(VK_FORMAT_R16G16B16A16_SFLOAT, tmp), "rgba16f");
  // A format without a description is named by its Vulkan number, written into the caller's
  // buffer.
  EXPECT_STREQ(fmt_name(VK_FORMAT_BC1_RGB_UNORM_BLOCK, tmp), "vk131");
  EXPECT_EQ(fmt_of(VK_FORMAT_S8_UINT), nullptr);
  // The modes checked here are 0 for unsigned normalised and sRGB colour, 1 for signed normalised,
  // 2 for integers, 3 for floats and 4 for depth.
  EXPECT_EQ(mode_of(fmt_of(VK_FORMAT_R8_SNORM)), 1);
  EXPECT_EQ(mode_of(fmt_of(VK_FORMAT_R32_UINT)), 2);
  EXPECT_EQ(mode_of(fmt_of(VK_FORMAT_B10G11R11_UFLOAT_PACK32)), 3);
  EXPECT_EQ(mode_of(fmt_of(VK_FORMAT_D24_UNORM_S8_UINT)), 4);
  EXPECT_EQ(mode_of(fmt_of(VK_FORMAT_R8G8B8A8_SRGB)), 0);
}

}  // namespace
