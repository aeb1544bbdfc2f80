// A held submission: the replay waits for its handles, lets the front end's held queue work go
// after KZV_QUEUE_HOLD_MS (3 ms), and keeps doing so until the handles come.
#include <thread>

#include "platform/plat_clock.h"
#include "tests/vk/replay/replay_world.h"

namespace {

using HeldSubmission = ReplayWorld;

void *g_slot;
std::atomic<int> g_forces;
std::atomic<u64> g_first_force_ns;
std::atomic<u64> g_held_at;
const GfxBackend *g_be;

// The front end's held queue gives the handles only at the third time it is let go.
int force_third(void) {
  const int n = ++g_forces;
  if (n == 1) g_first_force_ns = plat_now_ns();
  if (n == 3) {
    const u64 h = empty_stream();
    g_be->held_fill(g_slot, &h, 1);
    return 1;
  }
  return 0;
}

TEST_F(HeldSubmission, HandlesThatComeLateAreWaitedForAndForcedAfterTheHoldTime) {
  g_be = be;
  g_forces = 0;
  replay_held_force.store(force_third);
  g_held_at = plat_now_ns();
  const u64 fence = be->submit_held(&g_slot);
  ASSERT_NE(g_slot, nullptr);
  EXPECT_EQ(be->fence_wait(fence, ~0ull), 1);
  const int forces = g_forces.load();
  be->finish();
  EXPECT_GE(forces, 3);
  EXPECT_GE(g_first_force_ns.load() - g_held_at.load(), 3000000u) << "let go before the hold time";
  const ReplayCounters c = vk_replay_counters();
  EXPECT_EQ(c.hd_items, 1u);
  EXPECT_EQ(c.hd_waited, 1u);
  EXPECT_EQ(c.hd_forced, 1u);
  EXPECT_GE(c.hd_max_ns, 3000000u);
  const std::vector<std::vector<u64>> want = {{empty_stream()}};
  EXPECT_EQ(recorded(), want);
}

TEST_F(HeldSubmission, HandlesFilledInTimeAreNotForced) {
  g_be = be;
  g_forces = 0;
  replay_held_force.store([]() -> int {
    ++g_forces;
    return 0;
  });
  set_env("KZV_QUEUE_HOLD_MS", "60000");
  vk_replay_test_reset();
  void *slot = nullptr;
  const u64 fence = be->submit_held(&slot);
  const u64 h = empty_stream();
  be->held_fill(slot, &h, 1);
  EXPECT_EQ(be->fence_wait(fence, ~0ull), 1);
  EXPECT_EQ(g_forces.load(), 0);
  EXPECT_EQ(vk_replay_counters().hd_forced, 0u);
}

}  // namespace
