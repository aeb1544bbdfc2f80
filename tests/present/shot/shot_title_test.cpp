// The shot title: a timed run presents its fixed pattern with a crop, and the run's screenshot
// holds the pattern pixel by pixel.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/child.h"
#include "tests/title/gen/title_gfx.h"
#include "tests/present/shot/shot_world.h"

namespace {

TEST(ShotTitle, TimedRunScreenshotIsThePattern) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  constexpr u32 W = 1280, H = 720;
  const std::string dir = test_dir("shot_title");
  const std::string shot = dir + "/end.png";
  ChildResult r = run_kzv({"--seconds", "1", "--shot", shot},
                          {"KZV_GAME_DIR=" KZV_TITLE_SHOT_DIR, "KZV_PROFILE_DIR=" + dir, "KZV_NO_LAUNCHER=1",
                           "KZV_GPU=vulkan", "KZV_VK_VALIDATION=1"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("kzt vkframe: step"), std::string::npos) << r.output;
  // The run's screenshot is the presented texture as the game wrote it (the crop is the
  // window's business).
  const DecodedPng png = decode_png(shot);
  ASSERT_EQ(png.w, (int)W) << r.output;
  ASSERT_EQ(png.h, (int)H);
  int bad = 0;
  for (u32 y = 0; y < H && bad < 5; y++)
    for (u32 x = 0; x < W && bad < 5; x++) {
      u8 want[4];
      title_shot_texel(x, y, W, H, want);
      const u8 *p = &png.rgba[((size_t)y * W + x) * 4];
      if (memcmp(p, want, 4) != 0) {
        ADD_FAILURE() << x << "," << y << ": " << (int)p[0] << "," << (int)p[1] << "," << (int)p[2] << ","
                      << (int)p[3] << " for " << (int)want[0] << "," << (int)want[1] << "," << (int)want[2];
        bad++;
      }
    }
}

}  // namespace
