// The frame timeline trace: the setting, the per-frame folding of each submission's milestones
// ten presents late, the GPU times through the calibration, waits, and the report lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gfx/vk/diag/vk_timeline.h"
#include "gfx/vk/diag/vk_timeline_int.h"
#include "tests/support/child.h"
#include "tests/support/logged.h"

namespace {

constexpr u64 ms = 1000000;

class Timeline : public testing::Test {
 protected:
  void SetUp() override { vk_tl_test_reset(); }
  void TearDown() override {
    unsetenv("KZV_TRACE_TL");
    vk_tl_test_reset();
  }
  void set(const char *v) {
    if (v)
      setenv("KZV_TRACE_TL", v, 1);
    else
      unsetenv("KZV_TRACE_TL");
    vk_tl_test_reset();
  }
  // Frame f: a submission (value 2f) whose milestones lie 1 to 5 ms after its first submit, which
  // comes every 10 ms, then the present (value 2f + 1).
  void frame(u64 f, bool gpu, bool wait) {
    const u64 s = 2 * f, t0 = 1000 * ms + f * 10 * ms;
    for (int k = 0; k <= 5; k++) vk_tl_test_mark(s, k, t0 + (u64)k * ms);
    if (gpu) vk_tl_gpu(s, t0 + 3 * ms / 2, t0 + 7 * ms / 2);
    if (wait) vk_tl_wait(s, t0 + 6 * ms, t0 + 7 * ms);
    vk_tl_test_mark(s + 1, 0, t0 + 9 * ms);
    vk_tl_present(s + 1, f);
  }
};

TEST_F(Timeline, TheSettingTurnsItOnAndSetsThePeriod) {
  struct Case {
    const char *value;
    int on;
    const char *line;
  } cases[] = {
      {nullptr, 0, ""},
      {"0", 0, ""},
      {"1", 1, "vk: timeline trace on (KZV_TRACE_TL): one line every 600 frames"},
      {"30", 1, "vk: timeline trace on (KZV_TRACE_TL): one line every 30 frames"},
  };
  for (const Case &c : cases) {
    set(c.value);
    int got = -1;
    const std::string log = test_logged([&] { got = vk_tl_on(); });
    EXPECT_EQ(got, c.on) << (c.value ? c.value : "(unset)");
    if (*c.line)
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    else
      EXPECT_EQ(log.find("timeline"), std::string::npos) << log;
  }
}

TEST_F(Timeline, FramesAreFoldedTenPresentsLateAndReportedEveryPeriod) {
  set("30");
  const std::string log = test_logged([&] {
    for (u64 f = 1; f <= 29; f++) frame(f, false, false);
  });
  EXPECT_EQ(log.find("vk: timeline at"), std::string::npos) << "nothing before frame 30: " << log;
  vk_tl_test_calibrate(1.0, 0);
  const std::string at30 = test_logged([&] { frame(30, true, true); });
  // Presents 10 to 30 fold frames 2 to 22, all without GPU times or waits but the last frame's
  // (frame 30 itself is folded ten presents later).
  EXPECT_NE(at30.find("vk: timeline at frame 30, 21 frames, ms from the frame's first submit: last submit 0.0; "
                      "replay 1.0-2.0 (CPU 0.0); last vkQueueSubmit 3.0; GPU 0.0-0.0 (busy 0.0, 0 frames timed); "
                      "reached 4.0, released 5.0; waits on its values 0.0 per frame, from 0.0 to 0.0 (0 frames); a "
                      "frame every 10.0"),
            std::string::npos)
      << at30;
  EXPECT_NE(at30.find("vk: timeline at frame 30: replay thread per frame, ms: idle 0.0, submits 0.0"), std::string::npos)
      << at30;
  // The next period folds frames 23 to 52, of which 30 to 52 have GPU times and waits.
  const std::string at60 = test_logged([&] {
    for (u64 f = 31; f <= 60; f++) frame(f, true, true);
  });
  EXPECT_NE(at60.find("vk: timeline at frame 60, 30 frames, "), std::string::npos) << at60;
  EXPECT_NE(at60.find("GPU 1.5-3.5 (busy 2.0, 23 frames timed)"), std::string::npos) << at60;
  EXPECT_NE(at60.find("waits on its values 0.8 per frame, from 6.0 to 7.0 (23 frames)"), std::string::npos) << at60;
  EXPECT_NE(at60.find("a frame every 10.0"), std::string::npos) << at60;
}

TEST_F(Timeline, MilestonesOfAValueWhoseSlotHoldsAnotherAreIgnored) {
  set("10");
  for (u64 f = 1; f <= 9; f++) frame(f, false, false);
  // Frame 10's submission is overwritten in its slot by a value 8192 later before it is folded:
  // that frame is skipped, and the stray value's marks do not reach it.
  vk_tl_test_mark(2 * 2 + 8192, 1, 5);
  const std::string log = test_logged([&] { frame(10, false, false); });
  EXPECT_NE(log.find("vk: timeline at frame 10, 1 frames, ms from the frame's first submit: last submit 0.0; replay "
                     "1.0-2.0"),
            std::string::npos)
      << log;
  vk_tl_test_mark(2 * 3 + 8192, 0, 5);  // now the slot of frame 3's submission is another value's
  const std::string next = test_logged([&] {
    for (u64 f = 11; f <= 20; f++) frame(f, false, false);
  });
  EXPECT_NE(next.find("vk: timeline at frame 20, 9 frames, "), std::string::npos) << "frame 3 is not folded: " << next;
}

TEST_F(Timeline, ReachedAndReleasedMarkEveryValueUpToTheirs) {
  set("10");
  for (u64 f = 1; f <= 9; f++) frame(f, false, false);
  // Frame 10's submission: reached and released by the hooks for a run of values.
  const u64 s = 20;
  vk_tl_test_mark(s, 0, 1);
  vk_tl_reached(s, 0);
  vk_tl_reached(s, 1);
  vk_tl_test_mark(s + 1, 0, 2);
  const std::string log = test_logged([&] { vk_tl_present(s + 1, 10); });
  EXPECT_NE(log.find("vk: timeline at frame 10, 1 frames, "), std::string::npos) << log;
}

}  // namespace

namespace {

// The trace in a timed run of the frame title on the software driver: the GPU times come through
// the driver's calibrated timestamps, and each frame's milestones keep their order.
TEST(TimelineTitle, ATimedRunReportsEveryPeriodWithGpuTimes) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
#if defined(__has_feature) && __has_feature(thread_sanitizer)
  // The report needs fifteen presents within the run's game time; under the thread checker the
  // title's start alone takes longer than that time (seen: no present in 3 s).
  GTEST_SKIP() << "the thread checker's build is too slow to present fifteen frames in a timed run";
#endif
  const std::string dir = test_dir("timeline_title");
  const ChildResult r = run_kzv({"--seconds", "5"}, {"KZV_GAME_DIR=" KZV_TITLE_VKFRAME_RUN_DIR, "KZV_PROFILE_DIR=" + dir,
                                                     "KZV_NO_LAUNCHER=1", "KZV_GPU=vulkan", "KZV_VK_VALIDATION=1",
                                                     "KZV_TRACE_TL=5"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("vk: timeline trace on (KZV_TRACE_TL): one line every 5 frames\n"), std::string::npos)
      << r.output;
  const size_t at = r.output.find("vk: timeline at frame 15, 5 frames, ms from the frame's first submit: ");
  ASSERT_NE(at, std::string::npos) << r.output;
  const std::string line = r.output.substr(at, r.output.find('\n', at) - at);
  double sub = 0, g0 = 0, g1 = 0, busy = 0, reached = 0, released = 0;
  unsigned timed = 0;
  const char *p = strstr(line.c_str(), "last vkQueueSubmit ");
  ASSERT_NE(p, nullptr) << line;
  ASSERT_EQ(sscanf(p, "last vkQueueSubmit %lf; GPU %lf-%lf (busy %lf, %u frames timed); reached %lf, released %lf", &sub,
                   &g0, &g1, &busy, &timed, &reached, &released),
            7)
      << line;
  EXPECT_EQ(timed, 5u) << line;
  EXPECT_GT(busy, 0) << line;
  EXPECT_LE(g0, g1) << line;
  EXPECT_LE(reached, released) << line;
  EXPECT_NE(r.output.find("vk: timeline at frame 15: replay thread per frame, ms: idle "), std::string::npos) << r.output;
}

}  // namespace
