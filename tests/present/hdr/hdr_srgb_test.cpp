// Packed HDR10 pixels back to 8-bit sRGB, against a model written from the curves' definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "gfx/present/gfx_hdr_int.h"
#include "gfx/present/gfx_hdr_pick.h"

namespace {

u32 pack(u32 lo, u32 mid, u32 hi) { return lo | mid << 10 | hi << 20 | 3u << 30; }

// Grey of one PQ code value at a paper white, as 8-bit sRGB: the primaries' conversion keeps grey.
int grey_model(u32 code, double paper) {
  const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
  const double e = std::pow(code / 1023.0, 1 / m2);
  const double nits = 10000 * std::pow(std::fmax(e - c1, 0) / (c2 - c3 * e), 1 / m1);
  const double x = std::fmin(nits / paper, 1);
  const double s = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
  return (int)(255 * s + 0.5);
}

class HdrSrgb : public ::testing::Test {
 protected:
  void SetUp() override { gfx_hdr_test_reset(); }
  void TearDown() override { gfx_hdr_test_reset(); }
};

struct Px {
  const char *name;
  u32 in;
  int a2r;
  u8 want[4];
};
const Px kPx[] = {
    {"FullCodeIsWhite", pack(1023, 1023, 1023), 0, {255, 255, 255, 255}},
    {"ZeroIsOpaqueBlack", pack(0, 0, 0), 0, {0, 0, 0, 255}},
    {"ZeroAlphaBitsStillOpaque", 0, 0, {0, 0, 0, 255}},
    {"LowBitsAreRed", pack(1023, 0, 0), 0, {255, 0, 0, 255}},
    {"LowBitsAreBlueInA2R", pack(1023, 0, 0), 1, {0, 0, 255, 255}},
    {"HighBitsAreRedInA2R", pack(0, 0, 1023), 1, {255, 0, 0, 255}},
    {"MiddleBitsAreGreen", pack(0, 1023, 0), 1, {0, 255, 0, 255}},
};

TEST_F(HdrSrgb, Pixels) {
  for (const Px &p : kPx) {
    u8 out[4] = {9, 9, 9, 9};
    gfx_hdr_to_srgb8(&p.in, out, 1, p.a2r);
    for (int k = 0; k < 4; k++) EXPECT_EQ(out[k], p.want[k]) << p.name << " byte " << k;
  }
}

// Mid greys at the SDR reference white and at an HDR display's paper white, converted in place.
TEST_F(HdrSrgb, GreysInPlaceAgainstTheModel) {
  const u32 codes[] = {100, 300, 450, 520, 580, 640};
  for (int hdr = 0; hdr < 2; hdr++) {
    const double paper = hdr ? 100 : 203;
    if (hdr) gfx_hdr_test_set(1, 1000, 100);
    std::vector<u32> buf;
    for (u32 v : codes) buf.push_back(pack(v, v, v));
    gfx_hdr_to_srgb8(buf.data(), reinterpret_cast<u8 *>(buf.data()), buf.size(), hdr);
    const u8 *b = reinterpret_cast<const u8 *>(buf.data());
    for (size_t i = 0; i < buf.size(); i++) {
      const int want = grey_model(codes[i], paper);
      for (int k = 0; k < 3; k++) EXPECT_LE(std::abs(b[4 * i + k] - want), 1) << codes[i] << " paper " << paper;
      EXPECT_EQ(b[4 * i + 3], 255);
    }
    // Mid values are mid greys, not clipped to either end.
    EXPECT_GT(b[4 * 2], 40);
    EXPECT_LT(b[4 * 2], 250);
  }
}

}  // namespace
