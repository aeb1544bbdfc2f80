// Which shot a present takes: a single one asked for first, then a series named after the
// present counter, written as the presents come.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/present/shot/shot_world.h"

namespace {

// Checks which file path the next present would be given when single shots and series are
// requested. take() asks for it under the present lock, and asking uses the request up, so
// repeated calls walk through what is pending. Tests set counter_ themselves to make the expected
// file names predictable.
class ShotSeries : public ShotWorld {
 protected:
  // The shot path of the next present, as the present takes it; "" for none.
  std::string take() {
    char p[512] = "";
    plat_rmutex_lock(&g_pl);
    const bool due = gfx_shot_take_path(counter_, p, sizeof p);
    plat_rmutex_unlock(&g_pl);
    return due ? std::string(p) : std::string();
  }
  std::string dir(const char *name) {
    std::string d = std::string(KZV_TEST_TMP) + "/series_" + name + "_" + std::to_string(getpid());
    mkdir(KZV_TEST_TMP, 0755);
    mkdir(d.c_str(), 0755);
    return d;
  }
};

TEST_F(ShotSeries, ThreePresentsWriteThreeNumberedFiles) {
  make_image(VK_FORMAT_B8G8R8A8_UNORM, 20, 12);
  const std::vector<u8> want = shot_expected_rgba(fmt_, shot_pattern(fmt_, 20, 12));
  const std::string d = dir("three");
  vk_present_screen_series(d.c_str(), 3);
  // File names carry the counter padded to six digits, so this start gives s000120.png to
  // s000122.png.
  counter_ = 120;
  for (int i = 0; i < 4; i++) {
    const std::string p = take();
    EXPECT_EQ(p, i < 3 ? d + "/s0001" + std::to_string(20 + i) + ".png" : std::string());
    present(p.c_str());
  }
  // The fourth present had no path, so its file must be missing, which shows as an empty decode.
  for (int i = 0; i < 4; i++) {
    const std::string p = d + "/s0001" + std::to_string(20 + i) + ".png";
    DecodedPng png = decode_png(p);
    if (i == 3) {
      EXPECT_TRUE(png.rgba.empty()) << p;
      continue;
    }
    ASSERT_EQ(png.w, 20) << p << "\n" << log();
    EXPECT_TRUE(png.rgba == want) << p;
  }
}

TEST_F(ShotSeries, SingleShotComesBeforeTheSeries) {
  const std::string d = dir("single");
  vk_present_screen_series(d.c_str(), 1);
  vk_present_screen_shot((d + "/one.png").c_str());
  // No present runs between the takes, so the counter stays at 7 and the series still gets
  // s000007.png: the single shot used up none of its count.
  counter_ = 7;
  EXPECT_EQ(take(), d + "/one.png");
  EXPECT_EQ(take(), d + "/s000007.png");
  EXPECT_EQ(take(), "");
}

TEST_F(ShotSeries, OverlongPathsAreRefused) {
  const std::string longp(600, 'a');
  vk_present_screen_shot(longp.c_str());
  // One character over the limit of 399, so this pins the exact boundary.
  vk_present_screen_series(std::string(400, 'b').c_str(), 2);
  EXPECT_EQ(take(), "");
  EXPECT_NE(log().find("gfx: screenshot path not taken: 600 characters, at most 511"), std::string::npos) << log();
  EXPECT_NE(log().find("gfx: screenshot folder not taken: 400 characters, at most 399"), std::string::npos);
}

}  // namespace
