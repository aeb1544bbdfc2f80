// How many pictures a game frame gets and the game's interval, on a clock of the test's.
#include <gtest/gtest.h>

#include "gfx/present/fg/vk_fg_int.h"

namespace {

constexpr u64 kMs = 1000000;

TEST(FgClock, AutoFollowsRefreshOverGameRateWithBands) {
  // One clock through the whole table: each row's choice depends on the one before.
  struct Step {
    double hz;
    u64 interval;
    int m;
  } steps[] = {
      {144, 16666666, 2},  // x = 2.4
      {144, 25000000, 3},  // x = 3.6: past 2 + 1.1
      {144, 27569444, 3},  // x = 3.97: inside the band of 3
      {144, 29166666, 4},  // x = 4.2: past 3 + 1.1, (x - 0.1) truncated
      {144, 27083333, 3},  // x = 3.9: below 4 - 0.05
      {61, 16666666, 1},   // x = 1.02: no room for a made picture
      {0, 16666666, 2},    // refresh rate unknown
      {-1, 50000000, 2},
  };
  FgClock c{};
  for (const Step &s : steps) {
    c.interval = s.interval;
    EXPECT_EQ(fg_multiplier(&c, "auto", s.hz), s.m) << s.hz << " Hz, " << s.interval << " ns";
    EXPECT_EQ(c.auto_m, s.m);
  }
}

TEST(FgClock, NumbersAreTakenAsTheyStand) {
  struct Case {
    const char *setting;
    int m;
  } cases[] = {{"2", 2}, {"3", 3}, {"4", 4}, {"off", 0}, {"7", 7}};
  for (const Case &k : cases) {
    FgClock c{0, 16666666, 0};
    EXPECT_EQ(fg_multiplier(&c, k.setting, 144), k.m) << k.setting;
    EXPECT_EQ(c.auto_m, 0) << k.setting;
  }
}

TEST(FgClock, IntervalIsSmoothedClampedAndSkipsPauses) {
  struct Step {
    u64 at;
    int close;
    u64 interval;
  } steps[] = {
      {1000 * kMs, 0, 16666666},                        // the first picture
      {1000 * kMs + 33333333, 1, (33333333 + 7 * 16666666ull) / 8},
      {1200 * kMs + 33333333, 0, (33333333 + 7 * 16666666ull) / 8},  // a 200 ms pause: unchanged
      {1202 * kMs + 33333333, 1, (4 * kMs + 7 * ((33333333 + 7 * 16666666ull) / 8)) / 8},  // 2 ms: clamped to 4
  };
  FgClock c{0, 16666666, 0};
  for (const Step &s : steps) {
    EXPECT_EQ(fg_clock_note(&c, s.at), s.close) << s.at;
    EXPECT_EQ(c.interval, s.interval) << s.at;
    EXPECT_EQ(c.last_at, s.at);
  }
  // 80 ms apart is not a pause but counts as 50.
  FgClock d{100 * kMs, 16666666, 0};
  EXPECT_EQ(fg_clock_note(&d, 180 * kMs), 1);
  EXPECT_EQ(d.interval, (50 * kMs + 7 * 16666666ull) / 8);
  // Before set-up the first interval is taken whole.
  FgClock e{100 * kMs, 0, 0};
  EXPECT_EQ(fg_clock_note(&e, 120 * kMs), 1);
  EXPECT_EQ(e.interval, 20 * kMs);
  // A picture at the same or an earlier time is no interval at all.
  FgClock g{100 * kMs, 16666666, 0};
  EXPECT_EQ(fg_clock_note(&g, 100 * kMs), 0);
  EXPECT_EQ(g.interval, 16666666u);
}

}  // namespace
