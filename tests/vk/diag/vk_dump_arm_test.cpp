// The frame dump's arming without a device: which settings arm it and for which frame, which
// frames are dumped and which logged, and the control socket's re-arming while one is pending.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/base/cfg.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/diag/vk_dump_frame.h"
#include "gfx/vk/diag/vk_dump_img.h"
#include "gfx/vk/diag/vk_dump_int.h"
#include "tests/support/child.h"
#include "tests/support/logged.h"

namespace {

// Tests when a frame dump is armed and what happens to each frame around it. Arming comes from the
// environment at start-up or from a later request, and both set a target frame and prepare the
// folder. From the count of presented frames, each frame is then classed as untouched (0), logged
// (1) or dumped (2). The frame counter and the dump state are global, so the fixture saves and
// restores the first and resets the second.
class DumpArm : public testing::Test {
 protected:
  std::string dir;
  u64 saved_frames = 0;
  void SetUp() override {
    // A folder per test name keeps files left by one test from satisfying another's checks.
    dir = test_dir(std::string("dump_arm_") + testing::UnitTest::GetInstance()->current_test_info()->name());
    saved_frames = gfx_counters.frames;
    vk_dump_test_reset();
  }
  void TearDown() override {
    vk_dump_test_reset();
    for (const char *k : {"KZV_DUMP", "KZV_DUMP_DIR", "KZV_DUMP_LOG", "KZV_DUMP_SKIP_RUNS"}) unsetenv(k);
    gfx_counters.frames = saved_frames;
  }
  // Calls the function without holding a lock, which clang's thread safety analysis would
  // otherwise be able to reject; the tests use one thread.
  int kind() NO_THREAD_SAFETY_ANALYSIS { return dump_frame_kind(); }
};

TEST_F(DumpArm, TheSettingNamesTheFrame) {
  struct Case {
    const char *value;
    u64 frame;  // 0: not armed
  } cases[] = {{"0", 0}, {"", 0}, {"abc", 0}, {"-3", 0}, {"12x", 0}, {"99999999999999999999999", 0}, {"7", 7}};
  // The whole text must be a positive decimal number that fits: trailing letters, a sign or an
  // overflow leave the dump unarmed without a message.
  for (const Case &c : cases) {
    vk_dump_test_reset();
    setenv("KZV_DUMP", c.value, 1);
    setenv("KZV_DUMP_DIR", (dir + "/d").c_str(), 1);
    const std::string log = test_logged_lines([] { vk_dump_init(); });
    EXPECT_EQ(vk_dump_armed.load(), c.frame ? 1 : 0) << c.value;
    EXPECT_EQ(dump_frame.load(), c.frame) << c.value;
    if (c.frame) {
      EXPECT_EQ(log, "vk_dump: frame 7 goes to " + dir + "/d\n");
      // The lists exist as soon as the dump is armed, so a folder that cannot be written shows up
      // before the frame is reached.
      EXPECT_TRUE(std::filesystem::exists(dir + "/d/passes.txt"));
      EXPECT_TRUE(std::filesystem::exists(dir + "/d/images.txt"));
    } else {
      EXPECT_EQ(log, "") << c.value;
    }
  }
}

TEST_F(DumpArm, LoggedFramesComeBeforeTheDumpedOne) {
  setenv("KZV_DUMP", "5", 1);
  setenv("KZV_DUMP_LOG", "3", 1);
  setenv("KZV_DUMP_DIR", dir.c_str(), 1);
  test_logged_lines([] { vk_dump_init(); });
  // The frame being recorded is the presented count plus 1.
  const int want[] = {0, 0, 1, 1, 2, 0, 0};
  for (u64 presented = 0; presented < 7; presented++) {
    gfx_counters.frames = presented;
    EXPECT_EQ(kind(), want[presented]) << "frame " << presented + 1;
  }
}

TEST_F(DumpArm, RearmingWaitsForThePendingDump) {
  gfx_counters.frames = 40;
  // With 40 presented, frame 41 is already being recorded. Logging starts at the next one, so 42,
  // 43 and 44 are logged and 40 + 1 + 3 + 1 = 45 is dumped.
  EXPECT_EQ(test_logged_lines([&] { EXPECT_EQ(vk_dump_rearm(dir.c_str(), 0, 0, 3), 1); }),
            "vk_dump: frame 45 goes to " + dir + "\n")
      << "three logged frames, then the fourth dumped";
  EXPECT_EQ(dump_frame.load(), 45u);
  gfx_counters.frames = 41;
  EXPECT_EQ(kind(), 1);
  gfx_counters.frames = 44;
  EXPECT_EQ(kind(), 2);
  EXPECT_EQ(vk_dump_rearm((dir + "/other").c_str(), 0, 0, 0), 0) << "one is pending";
  // The request is refused before its folder is made, so a refusal leaves nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(dir + "/other"));
}

TEST_F(DumpArm, AnUnwritableFolderFromTheSocketIsRefused) {
  // A plain file used as a parent folder makes creation fail for every user, even root, which
  // missing write permission would not.
  const std::string file = dir + "/a-file";
  FILE *f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  gfx_counters.frames = 40;
  EXPECT_EQ(test_logged_lines([&] { EXPECT_EQ(vk_dump_rearm((file + "/dump").c_str(), 0, 0, 0), -1); }), "");
  EXPECT_EQ(vk_dump_armed.load(), 0);
  EXPECT_EQ(dump_frame.load(), 0u);
  EXPECT_EQ(vk_dump_rearm(dir.c_str(), 0, 0, 0), 1) << "nothing is left pending";
}

TEST_F(DumpArm, AnUnwritableFolderEndsTheRun) {
  const std::string file = dir + "/a-file";
  FILE *f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // A failed start-up arming ends the process, so it has to happen in a child. Reaching _exit(0)
  // means that vk_dump_init returned, and the exit code check then fails.
  const ChildResult r = run_in_child([&] {
    setenv("KZV_DUMP", "2", 1);
    setenv("KZV_DUMP_DIR", (file + "/dump").c_str(), 1);
    vk_dump_init();
    _exit(0);
  });
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.output.find("vk_dump: cannot write to " + file + "/dump"), std::string::npos) << r.output;
}

}  // namespace
