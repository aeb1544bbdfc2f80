// Acquire order and pacing, present targets and periods, on the fake clock.
#include <cstdlib>

#include "core/hack/hack.h"
#include "core/hack/hack_int.h"
#include "core/patch/frame_step.h"
#include "tests/gfx/window/win_fixture.h"

namespace {

// An active count of 0 puts all textures in the rotation. Otherwise only the first ones take part:
// 4 textures with 2 active give 0, 1, 0, 1, 0. The record's next is a running count of acquires,
// not a texture index, so it reads 5 after five of them.
TEST_F(WinTest, AcquiresGoRoundTheActiveTextures) {
  const struct {
    int ntex, active;
    std::vector<i32> order;
  } rows[] = {
      {2, 0, {0, 1, 0, 1, 0}},
      {3, 0, {0, 1, 2, 0, 1}},
      {4, 2, {0, 1, 0, 1, 0}},
      {4, 0, {0, 1, 2, 3, 0}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << r.ntex << " textures, " << r.active << " active");
    WinObj w;
    ASSERT_TRUE(init(w, r.ntex, 0, r.active));
    std::vector<i32> got;
    for (size_t k = 0; k < r.order.size(); ++k) got.push_back(acquire(w));
    EXPECT_EQ(got, r.order);
    EXPECT_EQ(w.rec.next, (i32)r.order.size());
  }
}

TEST_F(WinTest, AnAcquireMarksItsSyncDone) {
  WinObj w;
  ASSERT_TRUE(init(w, 2));
  // The fence starts at 77 so that the check for 0 shows the acquire cleared it.
  sync_t s{QGX_SYNC_MAGIC, QGX_SYNC_UNFENCED, 77};
  acquire(w, &s);
  EXPECT_EQ(s.fenced, (u32)QGX_SYNC_ACQUIRED);
  EXPECT_EQ(s.fence, 0u);
}

// A fast game (no time passes but the pacing's own sleeps): the presents get targets one period
// apart from the first, which is shown at once, and each acquire waits until one period after
// its texture was shown.
TEST_F(WinTest, AFastGameIsPacedToOnePresentPerPeriod) {
  const struct {
    i32 interval;
    u64 period;
  } rows[] = {{1, kSixtieth}, {2, 33333333}, {3, 50000000}, {0, kSixtieth}, {-2, kSixtieth}};
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << "interval " << r.interval);
    world = WinWorld{};
    world.now = kT0;
    WinObj w;
    ASSERT_TRUE(init(w, 2, r.interval));
    for (int k = 0; k < 6; ++k) {
      const i32 i = acquire(w);
      // Acquires 0 and 1 get textures not shown yet and have nothing to wait for. Acquire k gets
      // the texture of present k - 2, whose target was kT0 + (k - 2) periods, and it comes free
      // one period later. So acquire 2 may not return before kT0 + 1 period.
      if (k >= 2) EXPECT_GE(world.now, kT0 + (u64)(k - 1) * r.period) << "acquire " << k << " returned early";
      present(w, i);
    }
    ASSERT_EQ(world.presents.size(), 6u);
    for (size_t k = 0; k < world.presents.size(); ++k) {
      EXPECT_EQ(world.presents[k].time, kT0 + k * r.period) << "present " << k;
      EXPECT_EQ(world.presents[k].tex, &tex[k % 2].rec);
    }
    EXPECT_EQ(w.rec.presents, 6u);
    // Tickets number the presents from 1. Two textures alternate over six presents, so texture 0
    // holds the fifth and texture 1 the sixth.
    EXPECT_EQ(w.rec.ticket[0], 5u);
    EXPECT_EQ(w.rec.ticket[1], 6u);
    EXPECT_EQ(w.rec.avail[1], kT0 + 6 * r.period);
  }
}

// The acquire sleeps whole milliseconds minus one while more than 2 ms remain, then yields.
TEST_F(WinTest, AcquireSleepsCoarseThenYields) {
  // For 2.7 ms left, the sleep is 2 - 1 = 1 ms, and the remaining 1.7 ms take seven yields of 0.25
  // ms, the last one overshooting. Exactly 2 ms still sleeps once, then needs four yields.
  const struct {
    u64 left;
    std::vector<u32> sleeps;
    int yields;  // of 0.25 ms each
  } rows[] = {
      {2700000, {1}, 7},   // 1.7 ms left after the sleep
      {kSixtieth, {15}, 7},
      {1000000, {}, 4},
      {2000000, {1}, 4},
      {0, {}, 0},          // due now
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << r.left << " ns left");
    world = WinWorld{};
    world.now = kT0;
    WinObj w;
    ASSERT_TRUE(init(w, 2));
    // The first acquire takes texture 0, so setting its time directly makes the wait exactly
    // r.left.
    w.rec.avail[0] = kT0 + r.left;
    acquire(w);
    EXPECT_EQ(world.sleeps, r.sleeps);
    EXPECT_EQ(world.yields, r.yields);
    EXPECT_GE(world.now, kT0 + r.left);
  }
}

// Where a present lands against the latest paced one.
TEST_F(WinTest, APresentKeepsOrRestartsTheCadence) {
  constexpr u64 P = kSixtieth, ms = 1000000;
  // Here pace is the latest paced time, 0 before the first present. A present less than a period
  // late is shown now, but pace moves on by exactly one period, so the delay does not add up. From
  // a full period late, pace restarts at now.
  const struct {
    const char *name;
    u64 pace, now;
    u64 target, new_pace;
  } rows[] = {
      {"first present: at once", 0, kT0, kT0, kT0},
      {"early: one period after the last", kT0, kT0 + 5 * ms, kT0 + P, kT0 + P},
      {"exactly due", kT0, kT0 + P, kT0 + P, kT0 + P},
      {"5 ms late keeps the cadence", kT0, kT0 + P + 5 * ms, kT0 + P + 5 * ms, kT0 + P},
      {"40 ms late restarts it", kT0, kT0 + P + 40 * ms, kT0 + P + 40 * ms, kT0 + P + 40 * ms},
      {"a period late restarts it", kT0, kT0 + 2 * P, kT0 + 2 * P, kT0 + 2 * P},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    world = WinWorld{};
    world.now = r.now;
    WinObj w;
    ASSERT_TRUE(init(w, 2, 1));
    w.rec.crop[0] = 4;
    w.rec.crop[3] = 9;
    w.rec.pace = r.pace;
    present(w, 1);
    ASSERT_EQ(world.presents.size(), 1u);
    EXPECT_EQ(world.presents[0].time, r.target);
    EXPECT_EQ(world.presents[0].tex, &tex[1].rec);
    EXPECT_EQ(world.presents[0].crop[0], 4);
    EXPECT_EQ(world.presents[0].crop[3], 9);
    EXPECT_EQ(w.rec.pace, r.new_pace);
    // The texture's release follows the real target, not pace: in the 5 ms late row it is kT0 + 2
    // * P + 5 ms, though pace is kT0 + P.
    EXPECT_EQ(w.rec.avail[1], r.target + P);
    EXPECT_EQ(w.rec.ticket[1], 1u);
  }
}

TEST_F(WinTest, PeriodByIntervalAndTurboSpeed) {
  // Intervals below 1 count as 1. Rounding down comes after scaling, so 33333333 is no multiple of
  // a rounded sixtieth; interval 2 at speed 4 gives 8333333.
  const struct {
    i32 interval;
    int speed;
    u64 period;
  } rows[] = {
      {1, 1, kSixtieth}, {2, 1, 33333333},       {0, 1, kSixtieth}, {-1, 1, kSixtieth},
      {1, 2, 8333333},   {2, 4, 8333333},        {4, 1, 66666666},
      // No speed can stop or reverse time: below 1 presents at normal speed.
      {1, 0, kSixtieth}, {2, 0, 33333333},       {1, -3, kSixtieth},
  };
  for (const auto &r : rows)
    EXPECT_EQ(qgx_win_period(r.interval, r.speed), r.period) << "interval " << r.interval << " speed " << r.speed;
}

TEST_F(WinTest, AnImpossibleTurboSpeedIsLoggedOnce) {
  const std::string out = stderr_of([] {
    (void)qgx_win_period(1, 0);
    (void)qgx_win_period(1, -2);
    (void)qgx_win_period(1, 2);
  });
  const std::string line = "qgx: turbo speed 0 cannot pace presents; presenting at normal speed";
  const size_t at = out.find(line);
  EXPECT_NE(at, std::string::npos) << out;
  // The shorter prefix would also catch a second line naming another speed, such as -2.
  EXPECT_EQ(out.find("qgx: turbo speed", at + 1), std::string::npos) << out;
}

TEST_F(WinTest, TurboHalvesThePresentPeriod) {
  setenv("KZV_TURBO", "on", 1);
  setenv("KZV_TURBO_SPEED", "2", 1);
  WinObj w;
  ASSERT_TRUE(init(w, 2, 1));
  // Without acquires no pacing wait moves the clock, so the targets are spaced by the cadence
  // alone.
  for (int k = 0; k < 3; ++k) present(w, k % 2);
  EXPECT_EQ(turbo_speed(), 2);
  ASSERT_EQ(world.presents.size(), 3u);
  EXPECT_EQ(world.presents[1].time - world.presents[0].time, kSixtieth / 2);
  EXPECT_EQ(world.presents[2].time - world.presents[1].time, kSixtieth / 2);
}

// Frame pacing counts display intervals; an interval below 0 is one, as 0 is.
TEST_F(WinTest, FramePacingCountsOneIntervalForZeroOrLess) {
  const struct {
    i32 interval;
    u64 ticks;
  } rows[] = {{-1, 1}, {-7, 1}, {0, 1}, {1, 1}, {3, 3}};
  for (const auto &r : rows) {
    WinObj w;
    ASSERT_TRUE(init(w, 2, r.interval));
    // The tick count runs on from row to row, so only the difference belongs to this present.
    const u64 before = frame_step_ticks();
    present(w, 0);
    EXPECT_EQ(frame_step_ticks() - before, r.ticks) << "interval " << r.interval;
  }
}

}  // namespace
