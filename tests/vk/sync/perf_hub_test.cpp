// The statistics hub's hook entries at the submission machinery: the overlay's full mode asks
// for GPU timestamps, the timestamp code installs its provider and reports busy time, and fence
// waits count as waits of another thread.
#include <thread>

#include "core/diag/perf_int.h"
#include "gfx/vk/replay/vk_backend.h"
#include "tests/vk/sync/sync_world.h"

namespace {

u32 record_something(VkCommandBuffer, const u64 *, int, u64) { return 1; }

class PerfHubSync : public SyncWorld {
 protected:
  void hooks() override {
    perf_reset();
    perf_set_overlay(2);
    vk_perf_install();
    vk_hooks.exec_record = record_something;
  }
  void TearDown() override {
    SyncWorld::TearDown();
    perf_reset();
  }
};

TEST_F(PerfHubSync, FullOverlayTimesTheGpuThroughTheHub) {
  void (*provider)(PerfGpu *) = perf_gpu_stats.load();
  ASSERT_NE(provider, nullptr) << "the timestamp code installed its provider at start";
  PerfGpu g{};
  provider(&g);  // from zero
  u64 v = 0;
  for (int i = 0; i < 3; i++) v = vk_sync_submit(nullptr, 0);
  ASSERT_TRUE(vk_sync_fence_wait(v, ~0ull));
  ASSERT_TRUE(within_10s([&] {
    g = PerfGpu{};
    perf_gpu_stats.load()(&g);
    return g.gpu_parts + g.gpu_missed > 0;
  }));
  EXPECT_EQ(g.have_gpu, 1);
  EXPECT_EQ(vk_hooks.perf_gpu_timing(), 1);
}

// A wait that blocks is a fence wait of a thread other than the render thread. The wait is for a
// reserved value that another thread submits only later, so it cannot find the value reached
// (an unsplit submission goes straight to the queue, and a fast GPU can finish it before a wait
// that follows it starts).
TEST_F(PerfHubSync, BlockingFenceWaitCountsForOtherThreads) {
  const u64 v = vk_sync_reserve();
  std::thread later([] {
    plat_sleep_ms(20);
    vk_sync_submit(nullptr, 0);
  });
  EXPECT_TRUE(vk_sync_fence_wait(v, ~0ull));
  later.join();
  EXPECT_GT(perf_other_wait_ns.load(), 0);
  EXPECT_EQ(perf_render_wait_ns.load(), 0);
}

}  // namespace
