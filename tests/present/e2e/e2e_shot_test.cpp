// Shots through the real presenter: the shot pattern presented with the title's crop into a
// 1920 x 1080 window, a shot and a three-shot series of the presents equal to their captures,
// black bars around the fitted rectangle, and a 10-bit SDR swapchain within one step of 8 bits.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>

#include "gfx/present/sc/gfx_present.h"
#include "tests/present/e2e/e2e_world.h"
#include "tests/present/shot/shot_world.h"

namespace {

constexpr int W = 1920, H = 1080;
// The linear blit against a float model of it: the driver's filter weights are quantised and the
// blit may sample the picture just outside the crop (the pattern is one step away there), so a
// pixel may be off by a few steps; on the mark edges more.
constexpr int kScaledTolerance = 1;

struct ShotCase {
  const char *name;
  const char *kind;
  int depth;
  const char *upscaler;
};
void PrintTo(const ShotCase &c, std::ostream *os) { *os << c.name; }

const ShotCase kCases[] = {
    {"ScaledDepth24", "scaled", 24, "bilinear"},
    {"OneToOneDepth24", "one", 24, "bilinear"},
    {"ScaledDepth30", "scaled", 30, "bilinear"},
    {"OneToOneDepth30", "one", 30, "bilinear"},
    // The 10-bit format takes no blits, and FSR ends with one: the picture is drawn instead.
    {"ScaledFsrDepth30", "scaled", 30, "fsr"},
};

std::string one_to_one_diff(const std::vector<u8> &rgba, const E2ePicture &p, const GfxRect &r) {
  for (int y = r.y; y < r.y + r.h; y++)
    for (int x = r.x; x < r.x + r.w; x++) {
      u8 want[4];
      e2e_texel(p.crop[0] + x - r.x, p.crop[1] + y - r.y, p.w, p.h, want);
      const u8 *got = &rgba[((size_t)y * W + x) * 4];
      if (memcmp(got, want, 4) != 0)
        return "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(got[0]) + "," +
               std::to_string(got[1]) + "," + std::to_string(got[2]) + "," + std::to_string(got[3]);
    }
  return "";
}

int max_diff(const std::vector<u8> &a, const std::vector<u8> &b) {
  if (a.size() != b.size()) return 1 << 20;
  int worst = 0;
  for (size_t i = 0; i < a.size(); i++) worst = std::max(worst, std::abs((int)a[i] - (int)b[i]));
  return worst;
}

class E2eShots : public ::testing::TestWithParam<ShotCase> {};

TEST_P(E2eShots, ShotAndSeriesEqualTheLetterboxedPicture) {
  const ShotCase &c = GetParam();
  const E2eRun run = e2e_run(c.name, c.kind, c.depth, c.upscaler);
  // 91: the run ended well but validation messages were counted.
  ASSERT_TRUE(run.exit_code == 0 || run.exit_code == 91) << run.output;
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output.find("vk validation"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("gfx: SDR output (KZV_HDR off)"), std::string::npos) << run.output;
  EXPECT_EQ(run.seen.at("swapchain_size"), "1920x1080");
  EXPECT_EQ(run.seen.at("swapchain_hdr10"), "0");
  const int fmt = std::stoi(run.seen.at("swapchain_format"));
  if (c.depth == 30)
    EXPECT_TRUE(fmt == VK_FORMAT_A2B10G10R10_UNORM_PACK32 || fmt == VK_FORMAT_A2R10G10B10_UNORM_PACK32) << fmt;
  else
    EXPECT_EQ(fmt, VK_FORMAT_B8G8R8A8_UNORM);
  // A 10-bit capture is handed out as 8-bit RGBA.
  if (c.depth == 30) EXPECT_EQ(run.seen.at("capture_format"), std::to_string((int)VK_FORMAT_R8G8B8A8_UNORM));
  EXPECT_EQ(run.seen.at("hdr_output"), "0,203,off");

  ASSERT_EQ(run.shots.size(), 4u) << run.output;  // the shot and three of the series
  const E2ePicture p = e2e_picture(c.kind);
  GfxRect r{};
  gfx_fit_rect(p.crop[2], p.crop[3], W, H, &r);
  for (size_t i = 0; i < run.shots.size(); i++) {
    SCOPED_TRACE(run.shots[i]);
    const DecodedPng png = decode_png(run.shots[i]);
    ASSERT_EQ(png.w, W);
    ASSERT_EQ(png.h, H);
    ASSERT_TRUE(png.rgba == run.captures[i]) << "the shot differs from the capture of its present";
    for (size_t k = 3; k < png.rgba.size(); k += 4) ASSERT_EQ(png.rgba[k], 255) << "alpha at byte " << k;
    EXPECT_EQ(e2e_bars_black(png.rgba, W, H, r.x, r.y, r.w, r.h), "");
  }
  // All four presents showed the same picture.
  for (size_t i = 1; i < run.captures.size(); i++) EXPECT_TRUE(run.captures[i] == run.captures[0]) << i;

  const std::vector<u8> &got = run.captures[0];
  if (c.depth == 24) {
    if (std::string(c.kind) == "one") {
      EXPECT_EQ(r.x, 0);
      EXPECT_EQ(r.w, W);
      EXPECT_EQ(one_to_one_diff(got, p, r), "");
    } else {
      EXPECT_EQ(r.w, W);
      EXPECT_LT(r.h, H);  // bars above and below
      std::string where;
      EXPECT_LE(e2e_scaled_error(got, W, p, r, &where), kScaledTolerance) << where;
    }
  } else {
    // The same presents on an 8-bit swapchain.
    const E2eRun ref = e2e_run(std::string(c.name) + "_ref24", c.kind, 24);
    ASSERT_EQ(ref.exit_code, 0) << ref.output;
    ASSERT_EQ(ref.shots.size(), run.shots.size());
    EXPECT_LE(max_diff(got, ref.captures[0]), 1);
    for (size_t i = 0; i < run.shots.size() && i < ref.shots.size(); i++)
      EXPECT_LE(max_diff(decode_png(run.shots[i]).rgba, decode_png(ref.shots[i]).rgba), 1) << run.shots[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Table, E2eShots, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ShotCase> &i) { return std::string(i.param.name); });

}  // namespace
