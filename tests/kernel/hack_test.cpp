// The hacks as guest code meets them: the system counter under turbo, the entropy call under a
// fixed seed, and a frozen presenting thread that gives its virtual core to the others.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include "core/hack/hack.h"
#include "core/hack/hack_int.h"
#include "tests/kernel/kernel_world.h"

namespace {

// Polls pred every millisecond with host sleeps (which need no core), 5 s at most.
bool host_eventually(const std::function<bool()> &pred) {
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    plat_sleep_ms(1);
  }
  return pred();
}

TEST(Hacks, TheGuestCounterIsTheTurboClock) {
  in_guest([](Cpu *c) {
    turbo_test_apply(8);
    plat_sleep_ms(20);  // the turbo counter is now 140 ms of real time ahead
    u64 before = rt_ticks_real();
    u64 host = rt_ticks();
    u64 lifted = rt_call(c, lifted_ticks(), 0);
    u64 after = rt_ticks_real();
    EXPECT_GT(turbo_clock(before), after) << "ahead by more than the reads took";
    EXPECT_GE(host, turbo_clock(before));
    EXPECT_LE(host, lifted);
    EXPECT_LE(lifted, turbo_clock(after));
  });
}

// GetInfo 11 (random entropy) for sub-id 5, twice, in a fresh process with the seed text.
std::string entropy_with_seed(const std::string &seed) {
  ChildResult r = guest_run(
      [](Cpu *c) {
        for (int i = 0; i < 2; ++i) {
          EXPECT_EQ(svc(c, 0x29, 0, 11, 0, 5), 0u);
          printf("getinfo11=%016llx\n", (unsigned long long)c->x[1]);
        }
        fflush(stdout);
      },
      {"KZV_SEED=" + seed});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::string out;
  for (size_t at = r.output.find("getinfo11="); at != std::string::npos; at = r.output.find("getinfo11=", at + 1))
    out += r.output.substr(at + 10, 16) + " ";
  return out;
}

TEST(Hacks, EntropyFollowsTheSeed) {
  std::string a = entropy_with_seed("1234"), again = entropy_with_seed("1234"), b = entropy_with_seed("1235");
  ASSERT_EQ(a.size(), 34u) << a;
  EXPECT_EQ(a, again);
  ASSERT_EQ(b.size(), 34u) << b;
  EXPECT_NE(a.substr(0, 16), b.substr(0, 16));
  EXPECT_NE(a.substr(17, 16), b.substr(17, 16));
  EXPECT_NE(a.substr(0, 16), a.substr(17, 16)) << "each call its own bytes";
  // The sub-id of the call (x3) reaches the seed: the first call of sub-id 5.
  char want[17];
  snprintf(want, sizeof want, "%016llx",
           (unsigned long long)seed_mix(1234 - (5 * 0x40A7B892E31B1A47ull + 0x61C8864680B583EBull)));
  EXPECT_EQ(a.substr(0, 16), want);
}

// Six guest threads hold the six cores: five spinning owners and a presenting thread frozen in
// freeze_present. A seventh thread can run only on the core the frozen thread gave up.
TEST(Hacks, AFrozenPresentingThreadGivesItsCoreToTheOthers) {
  in_guest([](Cpu *c) {
    int away = kern_core_away();
    static std::atomic<int> release{0}, presented{0}, other_ran{0};
    freeze_set(1, 0);
    u32 owners[5];
    for (u32 &h : owners)
      h = spawn(c, [](Cpu *) {
        while (!release.load()) plat_yield();
      });
    auto owned = [] {
      int n, most;
      kern_core_stats(&n, &most);
      return n;
    };
    ASSERT_TRUE(host_eventually([&] { return owned() == 5; }));
    u32 presenter = spawn(c, [](Cpu *) {
      freeze_present();
      presented.store(1);
    });
    ASSERT_TRUE(host_eventually([] { return freeze_test_waits() >= 1; }));
    u32 other = spawn(c, [](Cpu *) { other_ran.store(1); });
    EXPECT_TRUE(host_eventually([] { return other_ran.load() == 1; })) << "no core for the seventh thread";
    EXPECT_EQ(presented.load(), 0) << "still frozen";
    freeze_set(0, 0);
    EXPECT_TRUE(host_eventually([] { return presented.load() == 1; }));
    release.store(1);
    for (u32 h : owners) join(c, h);
    join(c, presenter);
    join(c, other);
    kern_core_back(&away);
  });
}

}  // namespace
