// Render-target statistics without a device: the setting, and the scan of copied texels for NaN,
// infinite and single-valued targets, each distinct finding logged once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/vk/diag/vk_rtstats.h"
#include "gfx/vk/diag/vk_rtstats_int.h"
#include "tests/support/logged.h"

namespace {

// The job only points into the texel vector, so `texels` must stay alive and unresized between
// `target()` and `scan()`. The exact log lines and hit counts expected below assume nothing is
// left from an earlier test, hence the reset on both sides.
class RtStats : public testing::Test {
 protected:
  std::vector<float> texels;
  RsJob job{};
  void SetUp() override { vk_rtstats_test_reset(); }
  void TearDown() override {
    vk_rtstats_test_reset();
    unsetenv("KZV_RTSTATS");
  }
  // An RGBA32F target of w x h texels, all of one value.
  void target(u32 w, u32 h, float v, const char *tag = "t0") {
    texels.assign((size_t)w * h * 4, v);
    job = {};
    // Taken after the assign, which may move the vector's memory.
    job.map = (const u8 *)texels.data();
    job.f = fmt_of(VK_FORMAT_R32G32B32A32_SFLOAT);
    job.w = w, job.h = h;
    job.frame = 60;
    job.prog = 9;
    snprintf(job.tag, sizeof job.tag, "%s", tag);
  }
  // Rows are packed without padding, four floats to a texel: texel(5, 7) of a 32 wide target
  // starts at float (7 * 32 + 5) * 4 = 916.
  float *texel(u32 x, u32 y) { return &texels[((size_t)y * job.w + x) * 4]; }
  std::string scan() {
    return test_logged_lines([&] { rs_scan(&job); });
  }
};

TEST_F(RtStats, TheSettingGivesThePeriod) {
  struct Case {
    const char *value;
    const char *line;
  } cases[] = {
      {"0", ""},
      {"1", "rtstats: targets checked one frame in 1 (nan, inf, constant)\n"},
      {"abc", "rtstats: targets checked one frame in 60 (nan, inf, constant)\n"},
      {"-5", "rtstats: targets checked one frame in 60 (nan, inf, constant)\n"},
  };
  // Zero turns the statistics off without a line, while text and negative numbers fall back to a
  // period of 60. The flag must be set exactly when a line is expected.
  for (const Case &c : cases) {
    setenv("KZV_RTSTATS", c.value, 1);
    EXPECT_EQ(test_logged_lines([] { vk_rtstats_init(); }), c.line) << c.value;
    EXPECT_EQ(vk_rtstats_on.load() != 0, *c.line != 0) << c.value;
    vk_rtstats_shutdown();
    EXPECT_EQ(vk_rtstats_on.load(), 0);
  }
}

TEST_F(RtStats, ASingleValueIsConstantFrom16By16AndLoggedOnce) {
  target(1, 1, 0.25f);
  EXPECT_EQ(scan(), "") << "a 1x1 target is never constant";
  target(15, 16, 0.25f);
  EXPECT_EQ(scan(), "");
  target(16, 16, 0.25f);
  EXPECT_EQ(scan(), "rtstats: frame 60 prog 9 t0 rgba32f 16x16: constant 0.25 0.25 0.25 0.25\n");
  EXPECT_EQ(scan(), "") << "the same finding again";
  // Index 2 counts constant findings: one from the logged scan and one from the silent repeat.
  EXPECT_EQ(vk_rtstats_hits(2), 2u) << "counted, though not logged again";
  target(16, 16, 0.25f, "t1");
  EXPECT_NE(scan(), "") << "another tag is another finding";
  target(16, 16, 0.25f);
  texel(3, 3)[1] = 0.5f;
  EXPECT_EQ(scan(), "") << "one texel differs";
}

TEST_F(RtStats, NanAndInfinity) {
  target(32, 16, 1.0f);
  texel(5, 7)[2] = NAN;
  EXPECT_EQ(scan(), "rtstats: frame 60 prog 9 t0 rgba32f 32x16: nan in 1 of 512 texels, 5,7-5,7\n");
  target(32, 16, 1.0f);
  texel(5, 7)[0] = NAN;
  texel(20, 9)[3] = NAN;
  texel(2, 12)[1] = INFINITY;
  texel(3, 12)[1] = -INFINITY;
  EXPECT_EQ(scan(), "rtstats: frame 60 prog 9 t0 rgba32f 32x16: inf in 2 of 512 texels\n")
      << "the nan finding of this target was logged before";
  // Hits count scans with a finding, not texels: the second scan saw two NaN texels but adds one,
  // giving 2, and its two infinite texels make one hit.
  EXPECT_EQ(vk_rtstats_hits(0), 2u);
  EXPECT_EQ(vk_rtstats_hits(1), 1u);
  // A target all NaN is not constant.
  target(16, 16, NAN, "t2");
  EXPECT_EQ(scan(), "rtstats: frame 60 prog 9 t2 rgba32f 16x16: nan in 256 of 256 texels, 0,0-15,15\n");
  // Integer formats have no NaN to find.
  std::vector<u32> ints(16 * 16, 0x7FC00000u);
  // Only the memory and the format change; the 16x16 size and the tag t2 stay from the target
  // above. The bits 0x7FC00000 would be a NaN as a float, but as an integer they are 2143289344,
  // and the absent channels read 0 0 1.
  job.map = (const u8 *)ints.data();
  job.f = fmt_of(VK_FORMAT_R32_UINT);
  EXPECT_EQ(scan(), "rtstats: frame 60 prog 9 t2 r32ui 16x16: constant 2.14329e+09 0 0 1\n");
}

TEST_F(RtStats, PastTheSeenLimitFindingsAreCountedNotLogged) {
  std::string got;
  // A new prog makes each finding distinct, so 2049 of them go one past the limit of 2048.
  for (int i = 0; i < 2049; i++) {
    target(16, 16, 1.0f);
    job.prog = (u64)i;
    got += scan();
  }
  EXPECT_EQ(test_count(got, ": constant"), 2048);
  EXPECT_NE(got.find("rtstats: 2048 distinct reports, later ones are not logged\n"), std::string::npos);
  target(16, 16, 1.0f);
  job.prog = 5000;
  EXPECT_EQ(scan(), "") << "the refusal line comes once";
  // 2049 scans in the loop and the one after it.
  EXPECT_EQ(vk_rtstats_hits(2), 2050u);
}

}  // namespace
