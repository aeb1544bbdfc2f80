// The vsync thread's schedule on a clock of the test's: the tick spacing, a long stall that
// restarts the schedule, a short one that is caught up, turbo, and the limits of its lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "gfx/present/gfx_vsync.h"
#include "gfx/present/gfx_vsync_int.h"
#include "tests/support/child.h"

namespace {

constexpr u64 P = 16666666;  // the 60 Hz period in ns
constexpr u64 MS = 1000000;

// A clock that only moves when the loop waits, or when a stall is due before a tick.
struct FakeClock {
  u64 now = 1000 * MS;
  int speed = 1;
  int stall_before = -1;  // the tick before which the clock jumps
  u64 stall_ns = 0;
  std::vector<u64> ticks;  // the clock at each signal of the first event
};
FakeClock *g_clk;

u64 fake_now() { return g_clk->now; }
void fake_wait(u64 t) {
  if (t > g_clk->now) g_clk->now = t;
}
int fake_speed() { return g_clk->speed; }
void fake_signal(u64 ev) {
  if (ev != 0x1000) return;
  g_clk->ticks.push_back(g_clk->now);
  if ((int)g_clk->ticks.size() == g_clk->stall_before) g_clk->now += g_clk->stall_ns;
}
const GfxVsyncHooks kFake = {fake_now, fake_wait, fake_speed, fake_signal};

class Vsync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gfx_vsync_test_no_thread();
    gfx_vsync_bind(0x1000);
  }
  FakeClock clk;
  void SetUp() override { g_clk = &clk; }
  std::vector<u64> gaps() const {
    std::vector<u64> g;
    for (size_t i = 1; i < clk.ticks.size(); ++i) g.push_back(clk.ticks[i] - clk.ticks[i - 1]);
    return g;
  }
};

TEST_F(Vsync, TicksArePeriodApart) {
  gfx_vsync_run(kFake, 5);
  ASSERT_EQ(clk.ticks.size(), 5u);
  EXPECT_EQ(clk.ticks[0], 1000 * MS + P);
  for (u64 g : gaps()) EXPECT_EQ(g, P);
}

// After tick 3 the clock jumps. 150 ms: one tick at once, the next a period later, no burst.
// 50 ms: the ticks due meanwhile follow back to back until the schedule is met again.
TEST_F(Vsync, StallsRestartOrCatchUp) {
  {
    FakeClock c;
    c.stall_before = 3;
    c.stall_ns = 150 * MS;
    g_clk = &c;
    gfx_vsync_run(kFake, 6);
    ASSERT_EQ(c.ticks.size(), 6u);
    u64 t3 = c.ticks[2];
    EXPECT_EQ(c.ticks[3], t3 + 150 * MS) << "one tick at once after the stall";
    EXPECT_EQ(c.ticks[4], c.ticks[3] + P) << "then the period again";
    EXPECT_EQ(c.ticks[5], c.ticks[4] + P);
  }
  {
    FakeClock c;
    c.stall_before = 3;
    c.stall_ns = 50 * MS;
    g_clk = &c;
    gfx_vsync_run(kFake, 7);
    ASSERT_EQ(c.ticks.size(), 7u);
    u64 t3 = c.ticks[2];
    u64 late = t3 + 50 * MS;
    EXPECT_EQ(c.ticks[3], late);
    EXPECT_EQ(c.ticks[4], late) << "missed ticks follow back to back";
    EXPECT_EQ(c.ticks[5], late);
    EXPECT_EQ(c.ticks[6], t3 + 4 * P) << "the schedule is met again";
  }
}

TEST_F(Vsync, TurboShortensThePeriod) {
  const struct {
    int speed;
    u64 period;
  } cases[] = {{1, P}, {2, P / 2}, {3, P / 3}, {8, P / 8}, {0, P}};
  for (const auto &k : cases) {
    FakeClock c;
    c.speed = k.speed;
    g_clk = &c;
    gfx_vsync_run(kFake, 3);
    ASSERT_EQ(c.ticks.size(), 3u);
    EXPECT_EQ(c.ticks[2] - c.ticks[1], k.period) << "turbo x" << k.speed;
    EXPECT_EQ(gfx_vsync_period(k.speed), k.period);
  }
  EXPECT_EQ(gfx_vsync_period(2), 8333333u) << "half of 16666666, rounded down";
}

TEST_F(Vsync, EventsAreKeptOnceAndLimitedTo16) {
  int before = gfx_vsync_events();
  gfx_vsync_bind(0x1000);
  EXPECT_EQ(gfx_vsync_events(), before) << "the same handle twice keeps one entry";
  ChildResult r = run_in_child([] {
    for (u64 ev = 0x2000; gfx_vsync_events() < 16; ev += 0x100) gfx_vsync_bind(ev);
    gfx_vsync_bind(0x1000);  // known: still fine
    gfx_vsync_bind(0x9000);
  });
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find("gfx: more than 16 vsync events"), std::string::npos) << r.output;
}

TEST_F(Vsync, CountersAreLimitedTo4) {
  ChildResult r = run_in_child([] {
    static i32 ctr[5];
    int i = 0;
    while (gfx_vsync_counters() < 4) gfx_vsync_bind_counter(&ctr[i++]);
    printf("four counters\n");
    fflush(stdout);
    gfx_vsync_bind_counter(&ctr[4]);
  });
  EXPECT_EQ(r.exit_code, 70) << r.output;
  EXPECT_NE(r.output.find("four counters"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("gfx: more than 4 vsync counters"), std::string::npos) << r.output;
}

TEST_F(Vsync, CountersGainOnePerTick) {
  static i32 a, b;
  gfx_vsync_bind_counter(&a);
  gfx_vsync_bind_counter(&b);
  gfx_vsync_run(kFake, 4);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 4);
}

}  // namespace
