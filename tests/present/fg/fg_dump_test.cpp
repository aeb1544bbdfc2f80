// Dumps of four consecutive game frames as PNG, and what the generation does when a write or a
// submission fails: one line, and the run goes on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "gfx/present/fg/vk_fg.h"
#include "gfx/present/fg/vk_fg_int.h"
#include "gfx/vk/device/vk_device.h"
#include "tests/present/fg/fg_world.h"
#include "tests/support/child.h"
#include "tests/support/png_read.h"

namespace {

constexpr u64 kFrame = 16666666;

int four(void) { return 4; }
int no_turbo(void) { return 1; }

// In the child: six game pictures through the generator at 2x with dumps from frame 2 into dir;
// exit 10 + i when picture i did not give its pictures, 91 on validation errors.
[[noreturn]] void six_pictures(const std::string &dir) {
  setenv("KZV_VK_VALIDATION", "1", 1);
  setenv("KZV_FRAMEGEN", "2", 1);
  setenv("KZV_FG_DUMP", "2", 1);
  setenv("KZV_FG_DUMP_DIR", dir.c_str(), 1);
  fg_seams_reset();
  fg_seams.ahead = four;
  fg_seams.turbo = no_turbo;
  if (!vk_init()) _exit(90);
  {
    FgWorld w;
    const FgPic a = fg_title_pic("a.rgba");
    const FsrImage pic = w.picture(a.w, a.h, a.px);
    for (int i = 0; i < 6; ++i) {
      VkImage pics[4];
      int ow = 0, oh = 0;
      u64 step = 0;
      if (vk_fg_frame(pic.img, pic.w, pic.h, nullptr, 1000000000ull + i * kFrame, pics, &ow, &oh, &step) !=
          (i ? 2 : 1))
        _exit(10 + i);
    }
  }
  vk_fg_release();
  vk_shutdown();
  _exit(vk_validation_errors_total() ? 91 : 0);
}

bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

TEST(FgDump, FourGameFramesFromTheOneSetAreWritten) {
  const std::string dir = test_dir("fg_dump");
  ChildResult r = run_in_child([&] { six_pictures(dir); });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const FgPic a = fg_title_pic("a.rgba");
  for (int f = 0; f < 7; ++f) {
    const bool want = f >= 2 && f <= 5;
    for (char kind : {'g', 'm'}) {
      const std::string p = dir + "/" + kind + std::to_string(f) + ".png";
      EXPECT_EQ(exists(p), want) << p;
      if (!want) continue;
      const Png png = read_png(p);
      EXPECT_EQ(png.fault, "") << p;
      EXPECT_EQ(png.w, 640u);
      EXPECT_EQ(png.h, 360u);
      // The same picture every frame: the game's copy is the picture itself, the made picture the
      // picture but for filtering's rounding.
      ASSERT_EQ(png.rgba.size(), a.px.size()) << p;
      int worst = 0;
      for (size_t i = 0; i < a.px.size(); ++i) worst = std::max(worst, std::abs((int)png.rgba[i] - a.px[i]));
      EXPECT_LE(worst, kind == 'g' ? 0 : 1) << p;
    }
    if (want)
      EXPECT_NE(r.output.find("vk: frame generation: game frame " + std::to_string(f) + " written to " + dir),
                std::string::npos)
          << r.output;
  }
}

TEST(FgDump, AFailedWriteSaysSoOnceAndTheRunGoesOn) {
  const std::string dir = test_dir("fg_dump_fail") + "/no/such/folder";
  ChildResult r = run_in_child([&] { six_pictures(dir); });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (int f = 2; f <= 5; ++f) {
    const std::string line = "vk: frame generation: game frame " + std::to_string(f) + " not written to " + dir +
                             "/g" + std::to_string(f) + ".png";
    const size_t at = r.output.find(line);
    EXPECT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(line, at + 1), std::string::npos) << r.output;
  }
  EXPECT_EQ(r.output.find("written to " + dir + " ("), std::string::npos) << r.output;
}

}  // namespace

namespace {

int g_submits, g_fail_at;
VkResult failing_submit(VkQueue q, u32 n, const VkSubmitInfo *si, VkFence fence) {
  return ++g_submits == g_fail_at ? VK_ERROR_DEVICE_LOST : vkQueueSubmit(q, n, si, fence);
}

// A refused submission leaves its slot usable: when the slot comes round again its fence is
// signalled, so that picture waits for nothing and is generated as usual.
TEST(FgSubmit, AFailedSubmissionDoesNotStallItsSlot) {
  ChildResult r = run_in_child([] {
    setenv("KZV_VK_VALIDATION", "1", 1);
    setenv("KZV_FRAMEGEN", "2", 1);
    fg_seams_reset();
    fg_seams.ahead = four;
    fg_seams.turbo = no_turbo;
    fg_seams.submit = failing_submit;
    g_fail_at = 3;
    if (!vk_init()) _exit(90);
    int rc = 0;
    {
      FgWorld w;
      const FgPic a = fg_title_pic("a.rgba");
      const FsrImage pic = w.picture(a.w, a.h, a.px);
      // Picture 2 fails; 3 follows a failure (a copy only); slot 2 comes round again at picture 6.
      const int want[] = {1, 2, 0, 1, 2, 2, 2, 2};
      for (int i = 0; i < 8 && !rc; ++i) {
        VkImage pics[4];
        int ow = 0, oh = 0;
        u64 step = 0;
        if (vk_fg_frame(pic.img, pic.w, pic.h, nullptr, 1000000000ull + i * kFrame, pics, &ow, &oh, &step) !=
            want[i])
          rc = 10 + i;
      }
    }
    vk_fg_release();
    vk_shutdown();
    _exit(rc ? rc : vk_validation_errors_total() ? 91 : 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("vk: frame generation: submit failed (-4)"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("fence wait timed out"), std::string::npos) << r.output;
}

}  // namespace
