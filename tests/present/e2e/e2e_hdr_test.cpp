// HDR10 end to end: a display that turns HDR on (the window's HDR properties and the event that
// announces them) gets an HDR10 swapchain, the log line and the game's view of its brightness, the
// swapchain's metadata, and shots converted back to 8-bit sRGB.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "gfx/present/gfx_hdr_int.h"
#include "gfx/present/gfx_hdr_pick.h"
#include "gfx/present/sc/gfx_present.h"
#include "tests/present/e2e/e2e_world.h"
#include "tests/present/shot/shot_world.h"

namespace {

constexpr int W = 1920, H = 1080;
// The blit's rounding against the float model (as for an SDR swapchain), and 8 bits to 10 and back.
constexpr int kPassThrough = 1;

int count_of(const std::string &s, const std::string &what) {
  int n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

TEST(E2eHdr, DisplayInHdrGetsHdr10SwapchainMetadataAndSrgbShots) {
  const E2eRun run = e2e_run("hdr", "hdr", 30);
  // 91: the run ended well but validation messages were counted.
  ASSERT_TRUE(run.exit_code == 0 || run.exit_code == 91) << run.output;
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output.find("vk validation"), std::string::npos) << run.output;
  EXPECT_EQ(count_of(run.output, "gfx: HDR10 output, peak 800 nits, paper white 200 (KZV_HDR auto)\n"), 1) << run.output;
  EXPECT_EQ(run.output.find("gfx: SDR output"), std::string::npos) << run.output;
  EXPECT_EQ(run.seen.at("swapchain_hdr10"), "1");
  const int fmt = std::stoi(run.seen.at("swapchain_format"));
  ASSERT_TRUE(fmt == VK_FORMAT_A2B10G10R10_UNORM_PACK32 || fmt == VK_FORMAT_A2R10G10B10_UNORM_PACK32) << fmt;
  // An HDR10 capture is handed out as the swapchain holds it.
  EXPECT_EQ(run.seen.at("capture_format"), std::to_string(fmt));
  EXPECT_EQ(run.seen.at("hdr_output"), "800,200,on");

  // Every swapchain made while HDR was on carries the display's metadata.
  std::ifstream f(run.dir + "/metadata.txt");
  std::stringstream md;
  md << f.rdbuf();
  const std::string line =
      "hdr_metadata red=0.708,0.292 green=0.17,0.797 blue=0.131,0.046 white=0.3127,0.329 max_lum=800 min_lum=0 "
      "max_cll=800 max_fall=200\n";
  ASSERT_GE(count_of(md.str(), line), 1) << md.str();
  EXPECT_EQ(count_of(md.str(), "hdr_metadata"), count_of(md.str(), line)) << md.str();

  // The shots are the captures converted to sRGB at the run's paper white, opaque.
  gfx_hdr_test_set(1, 800, 200);
  ASSERT_EQ(run.shots.size(), 4u) << run.output;
  GfxRect r{};
  const E2ePicture p = e2e_picture("scaled");
  gfx_fit_rect(p.crop[2], p.crop[3], W, H, &r);
  for (size_t i = 0; i < run.shots.size(); i++) {
    SCOPED_TRACE(run.shots[i]);
    const DecodedPng png = decode_png(run.shots[i]);
    ASSERT_EQ(png.w, W);
    ASSERT_EQ(png.h, H);
    ASSERT_EQ(run.captures[i].size(), (size_t)W * H * 4);
    std::vector<u8> want(run.captures[i].size());
    gfx_hdr_to_srgb8(reinterpret_cast<const u32 *>(run.captures[i].data()), want.data(), (size_t)W * H,
                     fmt == VK_FORMAT_A2R10G10B10_UNORM_PACK32);
    ASSERT_TRUE(png.rgba == want) << "the shot is not the sRGB form of the capture";
    for (size_t k = 3; k < png.rgba.size(); k += 4) ASSERT_EQ(png.rgba[k], 255) << "alpha at byte " << k;
    EXPECT_EQ(e2e_bars_black(png.rgba, W, H, r.x, r.y, r.w, r.h), "");
  }
  gfx_hdr_test_reset();

  // The game renders its HDR picture itself: the presenter blits it into the swapchain as it is,
  // with no conversion of its own.
  std::vector<u8> as8(run.captures[0].size());
  const bool a2r = fmt == VK_FORMAT_A2R10G10B10_UNORM_PACK32;
  for (size_t i = 0; i < as8.size() / 4; i++) {
    const u32 v = reinterpret_cast<const u32 *>(run.captures[0].data())[i];
    const u32 lo = v & 1023, mid = v >> 10 & 1023, hi = v >> 20 & 1023;
    as8[4 * i] = (u8)(((a2r ? hi : lo) * 255 + 511) / 1023);
    as8[4 * i + 1] = (u8)((mid * 255 + 511) / 1023);
    as8[4 * i + 2] = (u8)(((a2r ? lo : hi) * 255 + 511) / 1023);
    as8[4 * i + 3] = 255;
  }
  std::string where;
  EXPECT_LE(e2e_scaled_error(as8, W, p, r, &where), kPassThrough) << where;
}

}  // namespace
