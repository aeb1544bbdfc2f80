// Turbo: the speed the settings, hotkey and world clock ask for; the guest counter's continuity
// across changes, also while other threads read it; and the presents dropped above x1.
#include <thread>
#include <vector>

#include "core/kernel/kern.h"
#include "tests/hack/hack_fixture.h"

namespace {

class Turbo : public HackTest {};

struct SpeedRow {
  const char *setting;  // KZV_TURBO_SPEED, null for unset
  int speed;
};

TEST_F(Turbo, SpeedSettingIsClampedToTwoToEightOrOne) {
  for (SpeedRow r : {SpeedRow{"12", 8}, SpeedRow{"8", 8}, SpeedRow{"4", 4}, SpeedRow{"2", 2},
                     SpeedRow{"1", 1}, SpeedRow{"0", 1}, SpeedRow{"-3", 1}, SpeedRow{nullptr, 4}}) {
    reset();
    set("KZV_TURBO", "on");
    if (r.setting) set("KZV_TURBO_SPEED", r.setting);
    std::string log = logged(turbo_poll);
    EXPECT_EQ(turbo_speed(), r.speed) << (r.setting ? r.setting : "unset");
    if (r.speed > 1)
      EXPECT_EQ(log, "[host] turbo: x" + std::to_string(r.speed) + " (KZV_TURBO=on)\n");
    else
      EXPECT_EQ(log, "") << "x1 is where it started: no change to report";
  }
}

// One poll of a mode's script: the hotkey held or not and the world clock, then the speed wanted.
struct Step {
  bool key;
  i64 world_us;
  int speed;
};

struct ModeRow {
  const char *mode;
  std::vector<Step> steps;
};

TEST_F(Turbo, ModesFollowTheKeyAndTheWorldClock) {
  const ModeRow rows[] = {
      {"off", {{true, -1, 1}, {false, -1, 1}}},
      {"on", {{false, 5, 4}, {true, -1, 4}}},
      {"hold", {{false, -1, 1}, {true, -1, 4}, {true, -1, 4}, {false, -1, 1}}},
      {"toggle", {{true, -1, 4}, {false, -1, 4}, {false, -1, 4}, {true, -1, 1}, {true, -1, 1}, {false, -1, 1},
                  {true, -1, 4}}},
      {"until", {{false, -1, 4}, {true, -1, 4}, {false, 0, 1}, {false, 250000, 1}, {false, -1, 4}}},
      {"fast", {{true, -1, 1}}},
  };
  for (const ModeRow &r : rows) {
    reset();
    seqwatch_test_until(1);  // the world clock starts at an until point
    set("KZV_TURBO", r.mode);
    int i = 0;
    for (const Step &s : r.steps) {
      input_test_hack_keys(s.key ? 1u << HACK_KEY_TURBO : 0);
      seqwatch_test_set(s.world_us, 0);
      turbo_poll();
      EXPECT_EQ(turbo_speed(), s.speed) << r.mode << " step " << i;
      ++i;
    }
  }
}

// Without an until point the world clock never starts: "until" would play the whole run fast.
// It says so once and runs at normal speed.
TEST_F(Turbo, UntilWithoutAnUntilPointRunsAtNormalSpeed) {
  set("KZV_TURBO", "until");
  std::string log = logged([] {
    for (int i = 0; i < 3; ++i) {
      turbo_poll();
      EXPECT_EQ(turbo_speed(), 1) << "poll " << i;
    }
  });
  EXPECT_EQ(log, "[host] turbo: KZV_TURBO=until has no until point (KZV_SEQ_UNTIL) to run until: normal speed\n");
  seqwatch_test_until(1);
  turbo_poll();
  EXPECT_EQ(turbo_speed(), 4) << "an until point ahead: fast until it";
}

// With speed s applied at an unknown real r in [before, after], turbo_clock(x) for x >= r is
// v + s * (x - r). From one reading at x = after and the previous segment, r is recovered
// exactly and must lie in the window: the counter neither jumped nor stalled at the change.
TEST_F(Turbo, CounterRunsFourTimesAsFastFromTheChangeAndContinuesAtOne) {
  ASSERT_EQ(turbo_clock(123456), 123456u) << "speed 1 from the start: the real counter";
  set("KZV_TURBO", "on");
  set("KZV_TURBO_SPEED", "4");
  u64 before = rt_ticks_real();
  turbo_poll();
  u64 after = rt_ticks_real();
  ASSERT_EQ(turbo_speed(), 4);
  // From r0 on (v0 = r0, as the counter was the real one): 4x - 3 r0.
  u64 at = turbo_clock(after);
  ASSERT_EQ((4 * after - at) % 3, 0u);
  u64 r0 = (4 * after - at) / 3;
  EXPECT_GE(r0, before);
  EXPECT_LE(r0, after);
  EXPECT_EQ(turbo_clock(after + 1000) - at, 4000u);
  EXPECT_EQ(turbo_clock(r0), r0) << "no jump at the change";
  EXPECT_EQ(turbo_clock(before - 50), r0) << "real values before the segment give its start";

  set("KZV_TURBO", "off");
  u64 before2 = rt_ticks_real();
  turbo_poll();
  u64 after2 = rt_ticks_real();
  ASSERT_EQ(turbo_speed(), 1);
  // From r1 on: v1 + (x - r1) with v1 = 4 r1 - 3 r0, so at x: x + 3 (r1 - r0).
  u64 at2 = turbo_clock(after2);
  ASSERT_EQ((at2 - after2) % 3, 0u);
  u64 r1 = (at2 - after2) / 3 + r0;
  EXPECT_GE(r1, before2);
  EXPECT_LE(r1, after2);
  EXPECT_EQ(turbo_clock(r1), 4 * r1 - 3 * r0) << "continues from where speed 4 had it";
  EXPECT_EQ(turbo_clock(after2 + 1000) - at2, 1000u);
  EXPECT_GT(at2, after2) << "the time gained at speed 4 is kept";
}

// Readers on several threads while one thread keeps changing the speed between 1 and 8: every
// reader sees its counter never step back and never move further than the fastest speed allows
// over the real time between its readings. A reader that mixed two segments (the start of one
// with the value or speed of another) would see a step back or a leap.
TEST_F(Turbo, ReadersSeeAContinuousCounterWhileTheSpeedChanges) {
  constexpr int kReaders = 4;
  constexpr int kReads = 200000;
  constexpr u64 kSlack = 64;  // 2 us of the fastest speed
  std::atomic<int> started{0}, done{0}, changes{0}, bad{0};
  std::string first_bad[kReaders];
  std::thread writer([&] {
    static const int kSpeeds[] = {8, 1, 5, 1, 8, 2, 7, 3};
    started.fetch_add(1);
    for (int i = 0; done.load(std::memory_order_relaxed) < kReaders; ++i) {
      turbo_test_apply(kSpeeds[i % 8]);
      changes.fetch_add(1, std::memory_order_relaxed);
    }
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      while (changes.load() < 100) std::this_thread::yield();
      u64 prev_real = rt_ticks_real();
      u64 prev = turbo_clock(prev_real);
      for (int i = 0; i < kReads; ++i) {
        u64 real = rt_ticks_real();
        u64 v = turbo_clock(real);
        u64 after = rt_ticks_real();
        if (v < prev || v - prev > 8 * (after - prev_real) + kSlack) {
          bad.fetch_add(1);
          if (first_bad[t].empty())
            first_bad[t] = "read " + std::to_string(i) + ": " + std::to_string(prev) + " -> " + std::to_string(v) +
                           " over real " + std::to_string(prev_real) + " .. " + std::to_string(after);
        }
        prev = v;
        prev_real = real;
      }
      done.fetch_add(1);
    });
  }
  for (std::thread &r : readers) r.join();
  writer.join();
  EXPECT_EQ(bad.load(), 0);
  for (const std::string &s : first_bad) EXPECT_EQ(s, "");
  EXPECT_GT(changes.load(), 1000) << "the speed changed while the readers read";
}

struct DropRow {
  u64 after_ns;  // since the previous call's time
  int dropped;
};

TEST_F(Turbo, PresentsCloserThanOneIntervalToTheLastShownAreDroppedAboveX1) {
  constexpr u64 kBase = 5000000000ull;
  // Speed 1: every present is shown.
  for (u64 t : {kBase, kBase + 1000, kBase + 2000}) EXPECT_EQ(turbo_drop_present(t), 0) << t;
  turbo_test_apply(4);
  // The gaps count from the last present that was shown, not from the last call.
  const DropRow rows[] = {{15666666, 0}, {1000000, 1}, {14666665, 1}, {1, 0}, {15666665, 1}, {1, 0}};
  u64 now = kBase + 2000;
  for (const DropRow &r : rows) {
    now += r.after_ns;
    EXPECT_EQ(turbo_drop_present(now), r.dropped) << now - kBase;
  }
  turbo_test_apply(1);
  EXPECT_EQ(turbo_drop_present(now + 1), 0);
}

}  // namespace
