// A timed run of the test title: every present reaches the statistics hub, the perf: window
// lines come every 60 presents, the title's one heavy frame is a slow present, and the run's end
// writes one exit frame-time report that counts every present interval and names that present.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/child.h"
#include "tests/support/logged.h"
#include "tests/title/guest/main_slow.h"

namespace {

TEST(PerfRun, TimedRunWritesOneExitReport) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  const std::string dir = test_dir("perf_run");
  ChildResult r = run_kzv({"--seconds", "2"},
                          {"KZV_NO_LAUNCHER=1", "KZV_GAME_DIR=" KZV_TITLE_DIR, "KZV_GPU=null", "KZV_PROFILE_DIR=" + dir,
                           "KZV_TRACE=perf", "KZV_TURBO=on", "KZV_TURBO_SPEED=8"},
                          dir);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::smatch boot, exit;
  ASSERT_TRUE(std::regex_search(r.output, boot, std::regex("boot: frames (\\d+) presented"))) << r.output;
  ASSERT_TRUE(std::regex_search(r.output, exit, std::regex("frametime: exit: (\\d+) frames in [0-9.]+ s, mean")))
      << r.output;
  // The first present only opens the window.
  EXPECT_EQ(std::stoull(exit[1]) + 1, std::stoull(boot[1])) << r.output;
  EXPECT_EQ(test_count(r.output, "frametime: exit:"), 1) << r.output;
  EXPECT_NE(r.output.find("perf: frame 60: interval avg "), std::string::npos) << r.output;
  EXPECT_LT(r.output.find("boot: frames "), r.output.find("frametime: exit:")) << "written at the run's end";
  // The heavy frame k of the loop is the present k + 1; its interval is the heavy time and a little.
  // (A loaded machine may stall other presents as long: the report names the heavy one among its
  // five worst.)
  const std::string slow = std::to_string(kzt_slow_frame + 1);
  std::smatch worst;
  ASSERT_TRUE(std::regex_search(r.output, worst, std::regex("frametime:   worst frame " + slow + ": ([0-9.]+) ms;")))
      << r.output;
  EXPECT_GE(std::stod(worst[1]), (double)kzt_slow_frame_ms) << r.output;
  EXPECT_NE(r.output.find("perf: slow frame " + slow + ": "), std::string::npos) << r.output;
}

}  // namespace
