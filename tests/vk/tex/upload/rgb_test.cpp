// Three-component texels gain a fourth component holding the format's "one" and lose it again.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gfx/vk/tex/reg/tex_reg_int.h"

namespace {

// The component size drives every offset below, so a texel takes 3 * e bytes in the narrow form
// and 4 * e in the wide one.
struct RgbCase {
  int format;
  u32 e;    // bytes per component
  u32 one;  // the fourth component's bits
};

class RgbFormats : public ::testing::TestWithParam<RgbCase> {};

TEST_P(RgbFormats, ExpandAppendsOneAndShrinkGivesTheTexelsBack) {
  const RgbCase c = GetParam();
  constexpr size_t n = 5;
  // No source byte equals 0xEE (even the longest source, 5 * 3 * 4 = 60 bytes, skips it), so a
  // byte that either function leaves unwritten shows up as a mismatch.
  std::vector<u8> src(n * 3 * c.e), wide(n * 4 * c.e, 0xEE), back(n * 3 * c.e, 0xEE);
  for (size_t i = 0; i < src.size(); i++) src[i] = (u8)(i * 7 + 1);
  expand_rgb(c.format, src.data(), wide.data(), n);
  for (size_t t = 0; t < n; t++) {
    EXPECT_EQ(memcmp(&wide[t * 4 * c.e], &src[t * 3 * c.e], 3 * c.e), 0) << "texel " << t;
    // Zeroed first because only c.e bytes are copied in. On a little-endian host the bytes FF FF
    // of a 2-byte component then read as 65535.
    u32 one = 0;
    memcpy(&one, &wide[t * 4 * c.e + 3 * c.e], c.e);
    EXPECT_EQ(one, c.one) << "texel " << t;
  }
  shrink_rgb(c.format, wide.data(), back.data(), n);
  EXPECT_EQ(back, src);
}

INSTANTIATE_TEST_SUITE_P(Table, RgbFormats,
                         ::testing::Values(RgbCase{25, 1, 255}, RgbCase{26, 1, 127}, RgbCase{27, 1, 1},
                                           RgbCase{28, 1, 1}, RgbCase{29, 2, 0x3C00}, RgbCase{30, 2, 65535},
                                           RgbCase{31, 2, 32767}, RgbCase{32, 2, 1}, RgbCase{33, 2, 1},
                                           RgbCase{34, 4, 0x3F800000}, RgbCase{35, 4, 1}, RgbCase{36, 4, 1}));

}  // namespace
