// When a drawing op ends a part of the submission: every KZV_SPLIT_DRAWS drawing ops, between
// passes unless KZV_SPLIT_IN_PASS allows otherwise, once the part is KZV_SPLIT_US old.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gfx/vk/exec/core/core_int.h"
#include "platform/plat_clock.h"

namespace {

u64 fake_now;

struct ExecSplit : ::testing::Test {
  VkExec ex{};
  void SetUp() override {
    split_clock = [] { return fake_now; };
    fake_now = 1000000;
  }
  void TearDown() override {
    for (const char *n : {"KZV_SPLIT_DRAWS", "KZV_SPLIT_US", "KZV_SPLIT_IN_PASS", "KZV_SPLIT"}) unsetenv(n);
    split_settings_forget();
    split_clock = plat_now_ns;
  }
  void settings(const char *draws, const char *us, const char *in_pass) {
    setenv("KZV_SPLIT_DRAWS", draws, 1);
    setenv("KZV_SPLIT_US", us, 1);
    setenv("KZV_SPLIT_IN_PASS", in_pass, 1);
    setenv("KZV_SPLIT", "1", 1);
    split_settings_forget();
    split_part_begin(&ex);
  }
  // The drawing ops (1-based) at which a part ends.
  std::vector<int> cuts(int n, u64 ns_each = 0) {
    std::vector<int> at;
    for (int i = 1; i <= n; i++) {
      fake_now += ns_each;
      if (split_due(&ex)) {
        at.push_back(i);
        split_part_begin(&ex);
      }
    }
    return at;
  }
};

TEST_F(ExecSplit, EveryNDrawingOps) {
  settings("4", "0", "0");
  EXPECT_EQ(cuts(10), (std::vector<int>{4, 8}));
}

TEST_F(ExecSplit, OffWithZeroDraws) {
  settings("0", "0", "1");
  EXPECT_TRUE(cuts(200).empty());
}

TEST_F(ExecSplit, NotInsideAPassWhenInPassIsOff) {
  settings("2", "0", "0");
  ex.in_pass = 1;
  EXPECT_TRUE(cuts(50).empty());
  // The next drawing op outside a pass (a dispatch) cuts.
  ex.in_pass = 0;
  EXPECT_EQ(cuts(1), (std::vector<int>{1}));
}

TEST_F(ExecSplit, InsideAPassWhenAllowed) {
  settings("2", "0", "1");
  ex.in_pass = 1;
  EXPECT_EQ(cuts(4), (std::vector<int>{2, 4}));
}

// Fast draws: the cut waits until the part has lasted 2 ms, then comes at the next drawing op.
TEST_F(ExecSplit, WaitsForThePartsMinimumAge) {
  settings("2", "2000", "1");
  EXPECT_EQ(cuts(20, 150000), (std::vector<int>{14}));
}

}  // namespace
