#include <gtest/gtest.h>

#include <string>

#include "ui/menu/rows/option_rows_int.h"

namespace {

TEST(OptChoicePick, StepsClampAndActivationWraps) {
  struct Case {
    int cur, n, r, want;
  } cases[] = {
      {-1, 3, 1, 0},   // a value not in the list: any step picks the first
      {-1, 3, -1, 0},
      {-1, 3, 2, 0},
      {2, 3, 1, 2},    // right on the last value stays
      {0, 3, -1, 0},   // left on the first value stays
      {2, 3, 2, 0},    // activation wraps
      {1, 3, 2, 2},
      {1, 3, -1, 0},
      {1, 3, 0, 1},    // nothing happened
  };
  for (const Case &c : cases)
    EXPECT_EQ(opt_choice_pick(c.cur, c.n, c.r), c.want) << c.cur << " " << c.n << " " << c.r;
}

TEST(OptSliderPick, StepsHoldAndWrap) {
  struct Case {
    double v, lo, hi, step;
    int r;
    bool held;
    double want;
  } cases[] = {
      {50, 0, 100, 5, 1, false, 55},
      {50, 0, 100, 5, -1, false, 45},
      {50, 0, 100, 1, 1, true, 60},     // held, 100 steps in the range: ten at a time
      {50, 0, 100, 5, 1, true, 55},     // held, but only 20 steps in the range
      {100, 0, 100, 5, 2, false, 0},    // activation at the maximum wraps to the minimum
      {95, 0, 100, 5, 2, false, 100},
      {100, 0, 100, 5, 1, false, 100},  // clamped: no change
      {0, 0, 100, 5, -1, false, 0},
      {52, 0, 100, 5, 1, false, 55},    // off-grid values snap to the grid first
      {1.0, 0.8, 1.2, 0.02, 1, false, 1.02},
  };
  for (const Case &c : cases)
    EXPECT_NEAR(opt_slider_pick(c.v, c.lo, c.hi, c.step, c.r, c.held), c.want, 1e-9)
        << c.v << " r " << c.r << " held " << c.held;
}

TEST(OptSliderText, WholeStepsAsIntegersElseShortest) {
  struct Case {
    double v, step;
    const char *want;
  } cases[] = {{55, 5, "55"}, {-3, 1, "-3"}, {1.0200000001, 0.02, "1.02"}, {0.3, 0.1, "0.3"}};
  for (const Case &c : cases) {
    char out[48];
    opt_slider_text(c.v, c.step, out, sizeof out);
    EXPECT_STREQ(out, c.want);
  }
}

TEST(OptChoiceValues, TableValuesWithTheUnsetStateFirstWhenTheDefaultIsEmpty) {
  struct Case {
    CfgMeta m;
    std::string want;
  } cases[] = {
      {{"X", "", "0|1", 1}, "|0|1"},
      {{"X", "a", "a|b|c", 1}, "a|b|c"},
      {{"X", "a", nullptr, 1}, ""},
  };
  for (const Case &c : cases) {
    char buf[OPT_CHOICE_TEXT];
    const char *vals[OPT_CHOICE_MAX];
    const int n = opt_choice_values(&c.m, buf, sizeof buf, vals);
    std::string got;
    for (int i = 0; i < n; i++) got += (i ? "|" : "") + std::string(vals[i]);
    EXPECT_EQ(got, c.want);
  }
}

TEST(OptChoiceValues, AtMost32Values) {
  std::string many;
  for (int i = 0; i < 40; i++) many += (i ? "|" : "") + std::to_string(i);
  CfgMeta m = {"X", "0", many.c_str(), 1};
  char buf[OPT_CHOICE_TEXT];
  const char *vals[OPT_CHOICE_MAX];
  ASSERT_EQ(opt_choice_values(&m, buf, sizeof buf, vals), OPT_CHOICE_MAX);
  EXPECT_STREQ(vals[31], "31");
}

}  // namespace
