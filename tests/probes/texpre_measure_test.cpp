// The texture probe's measures: PSNR plain and premultiplied on pictures whose error is known,
// the offline encoder's blocks at a picture's right and bottom edges, and the summary's medians
// and extremes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gfx/vk/tex/bc7/bc7enc_c.h"
#include "probes/texpre_probe_int.h"

namespace {

TEST(TexpreMeasure, PsnrOfKnownErrors) {
  const std::vector<u8> a(400, 10);
  std::vector<u8> b = a;
  EXPECT_EQ(texpre_psnr(a.data(), b.data(), a.size()), 99.0) << "equal pictures";
  b[7] = 11;  // one byte off by one: 10 log10(400 * 65025)
  EXPECT_NEAR(texpre_psnr(a.data(), b.data(), a.size()), 10 * log10(400.0 * 65025), 1e-9);
  const std::vector<u8> black(64, 0), white(64, 255);
  EXPECT_NEAR(texpre_psnr(black.data(), white.data(), 64), 0.0, 1e-9) << "every byte off by 255";
}

TEST(TexprePremultiplied, ColourUnderZeroAlphaDoesNotCount) {
  // Two transparent texels of different colours, then an opaque one 20 off in red.
  const std::vector<u8> a = {200, 10, 30, 0, 5, 5, 5, 0, 100, 100, 100, 255};
  const std::vector<u8> b = {0, 250, 90, 0, 9, 1, 7, 0, 120, 100, 100, 255};
  EXPECT_NEAR(texpre_psnr_pm(a.data(), b.data(), a.size()), 10 * log10(12.0 * 65025 / 400), 1e-9);
  EXPECT_LT(texpre_psnr(a.data(), b.data(), a.size()), 20.0) << "plain PSNR counts the hidden colours";
  // Half alpha halves the colour difference: 4 x 10^2 over three channels, alpha equal.
  const std::vector<u8> c = {40, 40, 40, 255 / 2 + 1}, d = {60, 60, 60, 255 / 2 + 1};
  const double k = (255 / 2 + 1) / 255.0;
  EXPECT_NEAR(texpre_psnr_pm(c.data(), d.data(), 4), 10 * log10(4 * 65025 / (3 * 400 * k * k)), 1e-9);
  EXPECT_EQ(texpre_psnr_pm(c.data(), d.data(), 0), 99.0) << "no bytes";
  EXPECT_EQ(texpre_psnr_pm(a.data(), a.data(), a.size()), 99.0);
}

// A picture of w x h whose texels all differ.
std::vector<u8> picture(u32 w, u32 h) {
  std::vector<u8> p((size_t)w * h * 4);
  for (size_t i = 0; i < p.size(); ++i) p[i] = (u8)(i * 37 + i / 5);
  return p;
}

TEST(TexpreBc7enc, EdgeBlocksRepeatTheLastColumnAndRow) {
  bc7enc_c_init();
  const u32 w = 9, h = 6;
  const std::vector<u8> p = picture(w, h);
  // The same picture widened to whole blocks by repeating its last column and row.
  const u32 pw = 12, ph = 8;
  std::vector<u8> padded((size_t)pw * ph * 4);
  for (u32 y = 0; y < ph; ++y)
    for (u32 x = 0; x < pw; ++x)
      for (int c = 0; c < 4; ++c)
        padded[((size_t)y * pw + x) * 4 + c] = p[((size_t)std::min(y, h - 1) * w + std::min(x, w - 1)) * 4 + c];
  const std::vector<u8> edge = texpre_bc7enc_picture(p.data(), w, h);
  ASSERT_EQ(edge.size(), 3u * 2 * 16);
  EXPECT_TRUE(edge == texpre_bc7enc_picture(padded.data(), pw, ph));
  // A 1 x 1 picture fills its block with its one texel.
  const u8 one[4] = {1, 2, 3, 4};
  std::vector<u8> sixteen;
  for (int i = 0; i < 16; ++i) sixteen.insert(sixteen.end(), one, one + 4);
  EXPECT_TRUE(texpre_bc7enc_picture(one, 1, 1) == texpre_bc7enc_picture(sixteen.data(), 4, 4));
}

TEST(TexpreSummary, MediansAndExtremes) {
  // The worst GPU texture is not the worst offline one; four values: the median is the third.
  const double gpu[4] = {30, 20, 40, 35}, enc[4] = {31, 25, 39, 18};
  const TexpreSummary s = texpre_summarize(gpu, enc, 4);
  EXPECT_EQ(s.count, 4);
  EXPECT_EQ(s.better, 2);
  EXPECT_EQ(s.gpu_median, 35);
  EXPECT_EQ(s.enc_median, 31);
  EXPECT_EQ(s.gain_median, 1);  // gains -17, -1, 1, 5
  EXPECT_EQ(s.gain_min, -17);
  EXPECT_EQ(s.gain_max, 5);
  EXPECT_EQ(s.gpu_worst, 20);
  EXPECT_EQ(s.enc_worst, 18);
  const double one_gpu = 12, one_enc = 12;
  const TexpreSummary t = texpre_summarize(&one_gpu, &one_enc, 1);
  EXPECT_EQ(t.better, 0) << "an equal value is no gain";
  EXPECT_EQ(t.gain_median, 0);
}

}  // namespace
