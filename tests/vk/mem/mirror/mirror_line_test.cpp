// The mirror line: per-frame figures over the frames since the previous line, and the verify
// mode's part; a submission end with no mirrored pool records nothing.
#include <gtest/gtest.h>

#include <string>

#include "gfx/vk/mem/mirror/mirror_int.h"

namespace {

class MirrorLine : public ::testing::Test {
 protected:
  void SetUp() override {
    mirror_counters_clear();
    vk_mirror_on = 1;
  }
  void TearDown() override {
    vk_mirror_on = 0;
    mirror_verify = 0;
    mirror_counters_clear();
  }
  // n submissions without pools: each is counted, none records a command (a null buffer would
  // fail if one did).
  static void submissions(int n) {
    for (int i = 0; i < n; ++i) {
      vk_mem_mirror_begin();
      EXPECT_EQ(vk_mem_mirror_end(VK_NULL_HANDLE, 0), 0);
    }
  }
  static std::string line(u64 frame) {
    testing::internal::CaptureStderr();
    mirror_log(frame);
    return testing::internal::GetCapturedStderr();
  }
};

}  // namespace

TEST_F(MirrorLine, FirstLineDividesByItsFrameThenBySinceThePrevious) {
  submissions(1200);
  std::string s = line(600);
  EXPECT_NE(s.find("mem: mirror frame 600: pools 0, 0.0 MiB device-local; stay imported: budget 0 (0.0 MiB), "
                   "untracked 0, overlapping 0, failed 0; per frame: submits 2.00, syncs 0.0,"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("verify"), std::string::npos) << s;
  submissions(30);
  s = line(610);
  EXPECT_NE(s.find("mem: mirror frame 610: pools 0, 0.0 MiB device-local; stay imported: budget 0 (0.0 MiB), "
                   "untracked 0, overlapping 0, failed 0; per frame: submits 3.00,"),
            std::string::npos)
      << s;
}

TEST_F(MirrorLine, VerifyModeWithoutPoolsSamplesNothingAndSaysSo) {
  mirror_verify = 1;
  submissions(4);
  const std::string s = line(2);
  EXPECT_NE(s.find("submits 2.00"), std::string::npos) << s;
  EXPECT_NE(s.find("; verify: pages compared 0, skipped 0 (written since), mismatches 0; GPU-written kept 0.000 MiB"),
            std::string::npos)
      << s;
}

TEST_F(MirrorLine, NothingWhenMirrorsAreOff) {
  vk_mirror_on = 0;
  submissions(3);
  EXPECT_EQ(line(5).find("mem: mirror frame"), std::string::npos);
}
