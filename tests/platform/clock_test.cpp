#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/clock/posix_clock_int.h"

namespace {

typedef unsigned __int128 u128;

struct ScaleCase {
  u64 num, den, q;
  bool f_zero;
};

TEST(Clock, ScaleSplitsTheFactorIntoIntegerAndFraction) {
  const ScaleCase cases[] = {
      {1000000000ull, 10000000ull, 100, true},     // a 10 MHz counter
      {1000000000ull, 3579545ull, 279, false},     // an odd frequency
      {1000000000ull, 2400000000ull, 0, false},    // faster than 1 GHz
      {31250000ull, 1000000000ull, 0, false},      // ns to 32 ns ticks
      {1000000000ull, 1000000000ull, 1, true},
  };
  for (const ScaleCase &c : cases) {
    PlatScale s = plat_scale(c.num, c.den);
    EXPECT_EQ(s.q, c.q) << c.den;
    EXPECT_EQ(s.f == 0, c.f_zero) << c.den;
    EXPECT_EQ(s.f, (u64)(((u128)(c.num % c.den) << 64) / c.den)) << c.den;
  }
}

TEST(Clock, ScaledCountsAreExactOrOneLessWithoutDrift) {
  const u64 pairs[][2] = {{1000000000ull, 3579545ull},
                          {1000000000ull, 2400000000ull},
                          {31250000ull, 1000000000ull},
                          {1000000000ull, 10000000ull},
                          {7ull, 3ull}};
  const u64 counts[] = {0, 1, 2, 3, 999, 3579545, 123456789012ull, 1ull << 40, 86400ull * 3579545 * 365};
  for (const auto &p : pairs) {
    PlatScale s = plat_scale(p[0], p[1]);
    for (u64 t : counts) {
      u64 exact = (u64)((u128)t * p[0] / p[1]);
      u64 got = plat_scaled(s, t);
      EXPECT_TRUE(got == exact || got + 1 == exact) << p[0] << "/" << p[1] << " t=" << t
                                                    << " got " << got << " exact " << exact;
    }
  }
}

TEST(Clock, NowFollowsTheCounterAndNeverGoesBack) {
  EXPECT_GT(plat_counter_hz(), 0u);
  PlatScale s = plat_scale(1000000000ull, plat_counter_hz());
  u64 c0 = plat_scaled(s, plat_counter());
  u64 now = plat_now_ns();
  u64 c1 = plat_scaled(s, plat_counter());
  EXPECT_LE(c0, now);
  EXPECT_LE(now, c1);
  EXPECT_EQ(kern_now_ns() >= now, true);
  u64 last = plat_now_ns();
  for (int i = 0; i < 200000; i++) {
    u64 t = plat_now_ns();
    ASSERT_GE(t, last) << i;
    last = t;
  }
}

TEST(Clock, SleepsNeverEndEarly) {
  for (u64 ns : {0ull, 1000ull, 300000ull, 300001ull, 2000000ull}) {
    u64 t0 = plat_now_ns();
    plat_sleep_ns(ns);
    EXPECT_GE(plat_now_ns() - t0, ns) << "plat_sleep_ns " << ns;
  }
  for (u64 ns : {1ull, 50ull, 150000ull, 1500000ull}) {
    u64 t0 = plat_now_ns();
    plat_wait_ns(ns);
    EXPECT_GE(plat_now_ns() - t0, ns < 100 ? 100 : ns) << "plat_wait_ns " << ns;
  }
  u64 t0 = plat_now_ns();
  plat_sleep_ms(2);
  EXPECT_GE(plat_now_ns() - t0, 2000000u);
  plat_timer_1ms();
}

// A precise sleep hands only what lies beyond its last 300 us to the timer, and the timer of its
// thread is set to wake without slack; the tail is spent on the processor. (How close it lands
// is measured in the sleep benchmarks.)
TEST(Clock, PreciseSleepLeavesItsLast300usOffTheTimer) {
  struct Case {
    u64 ns, waits, timer_ns;
  };
  const Case cases[] = {
      {0, 0, 0},
      {300000, 0, 0},
      {300001, 1, 100},  // 1 ns is asked; the timer never waits less than 100 ns
      {1000000, 1, 700000},
      {4000000, 1, 3700000},
  };
  // On a machine busy with other tests the whole sleep would go to the timer (see below).
  plat_sleep_crowded_int([] { return 0; });
  for (const Case &c : cases) {
    // A fresh thread each time, with the system's usual slack to begin with.
    long slack = -1;
    PlatTimerTrace tr{};
    std::thread t([&] {
      prctl(PR_SET_TIMERSLACK, 50000ul, 0, 0, 0);
      plat_sleep_ns(c.ns);
      tr = plat_timer_trace_int();
      slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    });
    t.join();
    EXPECT_EQ(tr.waits, c.waits) << c.ns;
    if (c.waits) {
      EXPECT_EQ(tr.last_ns, c.timer_ns) << c.ns;
      EXPECT_EQ(slack, 1) << c.ns << ": the timer keeps the system's slack";
    }
  }
  plat_sleep_crowded_int(nullptr);
}

// With more runnable threads than processors (twice as many spinning here), spinning out a
// sleep's end only makes its later wake-ups wait behind the others: the whole sleep goes to the
// timer, as a plain sleep would, and still never ends early.
TEST(Clock, PreciseSleepOnACrowdedMachineIsAllTimer) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> spinners;
  for (int i = 0; i < 2 * plat_cpu_count(); i++)
    spinners.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  for (u64 ns : {100000ull, 1000000ull}) {
    PlatTimerTrace tr{};
    u64 took = 0;
    std::thread t([&] {
      const u64 t0 = plat_now_ns();
      plat_sleep_ns(ns);
      took = plat_now_ns() - t0;
      tr = plat_timer_trace_int();
    });
    t.join();
    EXPECT_EQ(tr.waits, 1u) << ns;
    EXPECT_EQ(tr.last_ns, ns) << ns;
    EXPECT_GE(took, ns);
  }
  stop.store(true);
  for (std::thread &t : spinners) t.join();
}

}  // namespace
