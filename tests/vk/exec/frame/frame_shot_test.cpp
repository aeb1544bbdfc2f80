// A timed run of the endless frame title on the Vulkan back end (the software driver, validated)
// ends with its screenshot: the picture the replay drew, read back from the presented texture.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/child.h"
#include "tests/support/png_read.h"

namespace {

constexpr u32 W = 1280, H = 720, S = 720 / 64;  // the picture's unit: min(W, H) / 64

struct Spot {
  const char *what;
  u32 x, y;
  u8 rgba[4];
};

// Places whose colour does not depend on the frame number (main_vkframe.cpp's picture).
const Spot kSpots[] = {
    {"background right of the picture", W - 1, H - 1, {32, 64, 96, 255}},
    {"scissored clear", 32 * S, 50 * S, {200, 40, 40, 255}},
    {"first mesh rectangle", 9 * S, 28 * S, {40, 200, 60, 255}},
    {"second mesh rectangle", 23 * S, 28 * S, {140, 100, 60, 255}},
};

TEST(VkframeShot, TimedRunSavesThePictureTheReplayDrew) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const std::string dir = test_dir("vkframe_shot");
  const std::string shot = dir + "/end.png";
  ChildResult r = run_kzv({"--seconds", "1", "--shot", shot},
                          {"KZV_GAME_DIR=" KZV_TITLE_VKFRAME_RUN_DIR, "KZV_PROFILE_DIR=" + dir, "KZV_NO_LAUNCHER=1",
                           "KZV_GPU=vulkan", "KZV_VK_VALIDATION=1"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("boot: shot " + shot + " (1280x720)\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  const Png png = read_png(shot);
  ASSERT_EQ(png.fault, "");
  ASSERT_EQ(png.w, W);
  ASSERT_EQ(png.h, H);
  for (const Spot &s : kSpots) {
    const u8 *p = &png.rgba[((size_t)s.y * W + s.x) * 4];
    EXPECT_EQ(std::string((const char *)p, 4), std::string((const char *)s.rgba, 4))
        << s.what << " at " << s.x << "," << s.y << ": " << (int)p[0] << "," << (int)p[1] << "," << (int)p[2] << ","
        << (int)p[3];
  }
}

}  // namespace
