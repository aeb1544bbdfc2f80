// The full ring and the drains: a game thread that waits for the replay gives its virtual core up,
// and takes it back without holding the replay lock, so a guest thread that owns the core and
// wants the replay lock meanwhile is not shut out.
#include <chrono>
#include <semaphore>
#include <thread>

#include "tests/vk/replay/replay_world.h"

namespace {

using Ring = ReplayWorld;

// Fills the ring behind a submission held at the gate: 8192 items wait.
void fill_ring(const GfxBackend *be) {
  const u64 h = empty_stream();
  g_gate.close();
  (void)be->submit(&h, 1);
  g_gate.await(1);
  for (int i = 0; i < RQ_CAP; i++) (void)be->submit(&h, 1);
}

TEST_F(Ring, FullRingBlocksTheNextEnqueueCountedAsQueueFull) {
  fill_ring(be);
  std::atomic<int> returned{0};
  u64 fence = 0;
  std::thread game([&] {
    const u64 h = empty_stream();
    fence = be->submit(&h, 1);
    returned = 1;
  });
  while (vk_replay_counters().dr_tcalls[DR_QUEUE_FULL] < 1) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(returned.load(), 0) << "an item went into a full ring";
  g_gate.release();
  game.join();
  be->finish();
  const ReplayCounters c = vk_replay_counters();
  EXPECT_EQ(c.dr_tcalls[DR_QUEUE_FULL], 1u);
  EXPECT_EQ(c.dr_twaits[DR_QUEUE_FULL], 1u);
  EXPECT_EQ(recorded().size(), (size_t)RQ_CAP + 2);
  EXPECT_EQ(be->fence_wait(fence, 0), 1);
}

// One virtual core, handed between threads like the kernel's.
std::binary_semaphore g_core{1};
thread_local bool t_owns;
std::atomic<int> g_taking_back{0};

void core_take(void) {
  g_core.acquire();
  t_owns = true;
}
void core_give(void) {
  t_owns = false;
  g_core.release();
}
int fake_away(void) {
  if (!t_owns) return 0;
  core_give();
  return 1;
}
void fake_back(int *away) {
  if (*away == 1) {
    g_taking_back = 1;
    core_take();
  }
  *away = 0;
}

struct WaitCase {
  const char *name;
  void (*wait)(const GfxBackend *be);  // blocks on the gated replay with the core given up
};

class CoreWhileWaiting : public ReplayWorld, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(CoreWhileWaiting, GuestThreadOwningTheCoreGetsTheReplayLock) {
  replay_core_away.store(fake_away);
  replay_core_back.store(fake_back);
  g_taking_back = 0;
  const WaitCase &wc = GetParam();
  std::atomic<int> waiting{0};
  std::thread game([&] {
    core_take();
    waiting = 1;
    wc.wait(be);  // ends waiting with the core taken back
    waiting = 2;
    core_give();
  });
  // Once the game thread owns the core, the guest thread can take it only when the game thread
  // has given it up to wait.
  std::thread guest([&] {
    while (!waiting.load()) std::this_thread::yield();
    core_take();
    g_gate.release();
    while (!g_taking_back.load()) std::this_thread::yield();
    // The game thread now wants the core this thread owns. If it held the replay lock, neither
    // thread could go on: look for the lock for a while, then give the core up either way.
    bool got = false;
    for (int i = 0; i < 2000 && !got; i++) {
      if (plat_mutex_trylock(&rl)) {
        got = true;
        plat_mutex_unlock(&rl);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    EXPECT_TRUE(got) << "the game thread took its core back with the replay lock held";
    core_give();
  });
  guest.join();
  game.join();
  EXPECT_EQ(waiting.load(), 2);
}

void wait_full(const GfxBackend *be) {
  fill_ring(be);
  const u64 h = empty_stream();
  (void)be->submit(&h, 1);
}
void wait_drain(const GfxBackend *be) {
  const u64 h = empty_stream();
  g_gate.close();
  (void)be->submit(&h, 1);
  g_gate.await(1);
  be->finish();
}

INSTANTIATE_TEST_SUITE_P(Waits, CoreWhileWaiting,
                         ::testing::Values(WaitCase{"ring_full", wait_full}, WaitCase{"drain", wait_drain}),
                         [](const ::testing::TestParamInfo<WaitCase> &i) { return std::string(i.param.name); });

}  // namespace
