// Quality of the BC7 encoder against the source picture, per class of picture at sizes that are
// not multiples of 4: PSNR over all RGBA bytes and mean luma SSIM (plain 8 x 8 windows every 4
// texels) of encode -> decode, each above a floor set from the first measurement (PSNR rounded
// down to 0.5 dB); and its median PSNR above that of a plain mode-6 encoding of the same pictures
// (a CPU model of the GPU's re-encoder), no picture more than 0.1 dB below it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <vector>

#include "gfx/vk/tex/bc7/bc7enc_c.h"
#include "tests/vk/tex/bc7/bc7_decode.h"
#include "tests/vk/tex/bc7/bc7_gpu_model.h"
#include "tests/vk/tex/bc7/bc7_images.h"

namespace {

struct Measured {
  double psnr, ssim;
};

Measured measure(const std::vector<u8> &img, int w, int h, Bc7BlockFn enc) {
  const std::vector<u8> blocks = bc7_test_encode(img.data(), w, h, enc);
  std::vector<u8> back(img.size());
  bc7_test_decode_image(blocks.data(), w, h, back.data());
  return {bc7_psnr(img.data(), back.data(), img.size()), bc7_luma_ssim(img.data(), back.data(), w, h)};
}

struct Floor {
  int cls, w, h;
  double psnr, ssim;
};

// First measured: 51.41 dB / 0.9985, 54.05 / 0.9998, 38.73 / 0.9577, 48.63 / 0.9967, 44.56 / 0.9998,
// 41.49 / 0.9969, 40.67 / 0.9998.
const Floor kFloors[] = {
    {BC7_IMG_GRADIENT, 150, 98, 51.0, 0.995}, {BC7_IMG_EDGES, 150, 98, 54.0, 0.995},
    {BC7_IMG_NOISE, 150, 98, 38.5, 0.955},    {BC7_IMG_ALPHA, 150, 98, 48.5, 0.995},
    {BC7_IMG_TEXT, 150, 98, 44.5, 0.995},     {BC7_IMG_GRADIENT, 37, 21, 41.0, 0.995},
    {BC7_IMG_TEXT, 61, 45, 40.5, 0.995},
};

void PrintTo(const Floor &f, std::ostream *os) { *os << bc7_image_class_name(f.cls) << " " << f.w << "x" << f.h; }

class Bc7Quality : public ::testing::TestWithParam<Floor> {
 protected:
  void SetUp() override { bc7enc_c_init(); }
};

}  // namespace

TEST_P(Bc7Quality, StaysAboveTheFloorsOfItsClass) {
  const Floor &f = GetParam();
  const std::vector<u8> img = bc7_test_image(f.cls, f.w, f.h, 3);
  ASSERT_FALSE(img.empty()) << "the font could not be read";
  const Measured m = measure(img, f.w, f.h, bc7enc_c_block);
  printf("%s %dx%d: PSNR %.2f dB, luma SSIM %.4f\n", bc7_image_class_name(f.cls), f.w, f.h, m.psnr, m.ssim);
  EXPECT_GE(m.psnr, f.psnr);
  EXPECT_GE(m.ssim, f.ssim);
}
INSTANTIATE_TEST_SUITE_P(Classes, Bc7Quality, ::testing::ValuesIn(kFloors), [](const auto &info) {
  return std::string(bc7_image_class_name(info.param.cls)) + "_" + std::to_string(info.param.w) + "x" +
         std::to_string(info.param.h);
});

TEST(Bc7QualityVsMode6, BetterMedianAndNoPictureMoreThanATenthOfADecibelBelow) {
  bc7enc_c_init();
  std::vector<double> ours, plain;
  for (int cls = 0; cls < BC7_IMG_CLASSES; cls++)
    for (u32 seed = 1; seed <= 3; seed++) {
      const int w = 90 + 7 * (int)seed, h = 61 + 5 * (int)seed;
      const std::vector<u8> img = bc7_test_image(cls, w, h, seed);
      ASSERT_FALSE(img.empty()) << "the font could not be read";
      ours.push_back(measure(img, w, h, bc7enc_c_block).psnr);
      plain.push_back(measure(img, w, h, bc7_gpu_mode6_block).psnr);
      EXPECT_GE(ours.back(), plain.back() - 0.1) << bc7_image_class_name(cls) << " seed " << seed;
    }
  std::sort(ours.begin(), ours.end());
  std::sort(plain.begin(), plain.end());
  printf("median PSNR: ours %.2f dB, plain mode 6 %.2f dB\n", ours[ours.size() / 2], plain[plain.size() / 2]);
  EXPECT_GT(ours[ours.size() / 2], plain[plain.size() / 2]);
}
