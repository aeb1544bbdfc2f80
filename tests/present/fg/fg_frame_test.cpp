// One game picture after another through the generator's per-picture entry, on a clock of the
// test's: how many pictures each gets for each setting, present-ahead room, turbo and pause, and
// the interval between their flips.
#include <string>

#include "tests/present/fg/fg_fixture.h"

namespace {

constexpr u64 kFrame = 16666666;
constexpr u64 kStart = 5000000000ull;

int g_turbo = 1, g_ahead = 4;
double g_hz = 0;
int turbo(void) { return g_turbo; }
int ahead(void) { return g_ahead; }
double refresh(void) { return g_hz; }

class FgFrame : public FgGpu {
 protected:
  void SetUp() override {
    FgGpu::SetUp();
    g_turbo = 1;
    g_ahead = 4;
    g_hz = 0;
    fg_seams.turbo = turbo;
    fg_seams.ahead = ahead;
    fg_seams.refresh = refresh;
    pic = upload(fg_title_pic("a.rgba"));
  }
  void TearDown() override {
    unsetenv("KZV_FRAMEGEN");
    unsetenv("KZV_FRAMEGEN_TYPE");
    FgGpu::TearDown();
  }
  int frame(u64 at, u64 *step = nullptr) {
    VkImage pics[8];
    int ow = 0, oh = 0;
    u64 s = 0;
    const int n = vk_fg_frame(pic.img, pic.w, pic.h, nullptr, at, pics, &ow, &oh, &s);
    if (step) *step = s;
    return n;
  }
  FsrImage pic;
};

TEST_F(FgFrame, PicturesPerGameFrameFollowSettingRoomAndTurbo) {
  struct Case {
    const char *what, *setting, *type;
    int ahead, turbo;
    int first, second;  // pictures for the first game picture (a copy only) and the next
  } cases[] = {
      {"2x", "2", "quarvo", 4, 1, 1, 2},
      {"3x", "3", "quarvo", 4, 1, 1, 3},
      {"4x", "4", "quarvo", 4, 1, 1, 4},
      {"4x with room for 2", "4", "quarvo", 2, 1, 1, 2},
      {"room for 1", "3", "quarvo", 1, 1, 0, 0},
      {"off", "off", "quarvo", 4, 1, 0, 0},
      {"handed to DLSS", "3", "dlss", 4, 1, 0, 0},
      {"turbo", "3", "quarvo", 4, 2, 0, 0},
  };
  for (const Case &c : cases) {
    vk_fg_release();
    setenv("KZV_FRAMEGEN", c.setting, 1);
    setenv("KZV_FRAMEGEN_TYPE", c.type, 1);
    g_ahead = c.ahead;
    g_turbo = c.turbo;
    u64 step = 0;
    EXPECT_EQ(frame(kStart, &step), c.first) << c.what;
    EXPECT_EQ(frame(kStart + kFrame, &step), c.second) << c.what;
    if (c.second > 0) EXPECT_EQ(step, g_fg.clock.interval / (u64)c.second) << c.what;
  }
}

TEST_F(FgFrame, APauseGivesOneCopyOnlyThenGenerationResumes) {
  setenv("KZV_FRAMEGEN", "3", 1);
  const u64 at[] = {kStart, kStart + kFrame, kStart + kFrame + 200000000, kStart + 2 * kFrame + 200000000};
  const int want[] = {1, 3, 1, 3};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(frame(at[i]), want[i]) << i;
  // The pause did not enter the interval.
  EXPECT_EQ(g_fg.clock.interval, kFrame);
  EXPECT_EQ(g_fg.frames, 4u);
  EXPECT_EQ(g_fg.made_total, 4u);
}

TEST_F(FgFrame, TurboStopsGenerationAndTheNextPictureIsACopyOnly) {
  setenv("KZV_FRAMEGEN", "2", 1);
  const int turbo_at[] = {1, 1, 4, 1, 1};
  const int want[] = {1, 2, 0, 1, 2};
  for (int i = 0; i < 5; ++i) {
    g_turbo = turbo_at[i];
    EXPECT_EQ(frame(kStart + (u64)i * kFrame), want[i]) << i;
  }
}

TEST_F(FgFrame, AutoFollowsTheRefreshRate) {
  setenv("KZV_FRAMEGEN", "auto", 1);
  struct Step {
    double hz;
    u64 gap;
    int n;
  } steps[] = {
      {144, kFrame, 0},  // no interval known yet: no room
      {144, kFrame, 1},  // x = 2.4 gives 2; the first picture is a copy only
      {240, kFrame, 3},  // x = 4.0: past 2 + 1.1, (x - 0.1) truncated
      {0, kFrame, 2},    // refresh rate unknown
  };
  u64 at = kStart;
  for (const Step &s : steps) {
    g_hz = s.hz;
    at += s.gap;
    EXPECT_EQ(frame(at), s.n) << s.hz;
  }
}

TEST_F(FgFrame, ACropIsGeneratedAtItsOwnSize) {
  setenv("KZV_FRAMEGEN", "2", 1);
  VkImage pics[4];
  int ow = 0, oh = 0;
  u64 step = 0;
  const int crop[4] = {600, 300, 100, 100};  // runs past the picture: 40 x 60 are left
  EXPECT_EQ(vk_fg_frame(pic.img, pic.w, pic.h, crop, kStart, pics, &ow, &oh, &step), 1);
  EXPECT_EQ(ow, 40);
  EXPECT_EQ(oh, 60);
  const FgPic copy = w->read_rgba(pics[0], ow, oh);
  const FgPic a = fg_title_pic("a.rgba");
  for (int y = 0; y < 60; y += 7)
    for (int x = 0; x < 40; x += 5)
      for (int ch = 0; ch < 4; ++ch)
        ASSERT_EQ(copy.px[((size_t)y * 40 + x) * 4 + ch], a.px[((size_t)(300 + y) * 640 + 600 + x) * 4 + ch]);
  const int outside[4] = {700, 0, 10, 10};
  EXPECT_EQ(vk_fg_frame(pic.img, pic.w, pic.h, outside, kStart + kFrame, pics, &ow, &oh, &step), 0);
}

}  // namespace
