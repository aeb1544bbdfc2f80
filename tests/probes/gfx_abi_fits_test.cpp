// The size checks of --probe-gfx-abi on tables of the test's own: a record larger than its
// object fails with its line, and the tightest row is the first with the least spare bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "probes/gfx_abi_probe_int.h"

namespace {

struct FitRun {
  FitSummary s;
  GfxAbiCounters n;
  std::string out;
};

template <int N>
FitRun run(const Fit (&rows)[N]) {
  FitRun r{};
  testing::internal::CaptureStdout();
  r.s = gfx_abi_check_fits(rows, N, &r.n);
  fflush(stdout);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

TEST(GfxAbiFits, TooSmallStorageFailsWithItsLine) {
  const Fit rows[] = {
      {"a_t", "QGXa", 16, 64},
      {"big_t", "QGXbig", 160, 128},
      {"c_t", "QGXc", 8, 8},
  };
  const FitRun r = run(rows);
  EXPECT_EQ(r.out, "  FAIL: big_t is 160 bytes, QGXbig reserves 128\n");
  EXPECT_EQ(r.n.checks, 3);
  EXPECT_EQ(r.n.failures, 1);
  EXPECT_EQ(r.s.fit, 2);
  EXPECT_STREQ(r.s.tightest, "c_t");
  EXPECT_EQ(r.s.spare, 0u);
}

TEST(GfxAbiFits, TightestIsTheFirstWithTheLeastSpare) {
  const Fit rows[] = {
      {"a_t", "QGXa", 10, 24},
      {"b_t", "QGXb", 56, 64},
      {"c_t", "QGXc", 32, 40},
      {"d_t", "QGXd", 1, 100},
  };
  const FitRun r = run(rows);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.n.checks, 4);
  EXPECT_EQ(r.n.failures, 0);
  EXPECT_EQ(r.s.fit, 4);
  EXPECT_STREQ(r.s.tightest, "b_t");
  EXPECT_EQ(r.s.spare, 8u);
}

}  // namespace
