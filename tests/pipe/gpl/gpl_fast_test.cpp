// A draw that waits for a pipeline whose optimised build is held up gets a fast-linked pipeline
// made of libraries; the optimised one replaces it when done and draws the same pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/async/async_int.h"
#include "gfx/vk/pipe/build/build_int.h"
#include "platform/plat_clock.h"
#include "tests/pipe/lib/lib_world.h"

namespace {

// The registry, its workers and every setting read once start over for each case, with one
// worker so that the optimised build waits behind the library jobs.
class GplEndToEnd : public ::testing::Test {
 protected:
  LibScene w;
  i64 errors_ = 0;

  void start(const char *gpl, const char *stall) {
    forget();
    setenv("KZV_VK_VALIDATION", "1", 1);
    setenv("KZV_GPL", gpl, 1);
    setenv("KZV_PIPE_STALL", stall, 1);
    setenv("KZV_PIPE_WORKERS", "1", 1);
    ::testing::internal::CaptureStderr();
    capturing_ = true;
    ASSERT_EQ(vk_init(), 1);
    errors_ = vk_validation_errors_total();
    ASSERT_TRUE(w.load());
    vk_pipeline_async_enable();
  }
  void TearDown() override {
    forget();
    for (const char *n : {"KZV_VK_VALIDATION", "KZV_GPL", "KZV_PIPE_STALL", "KZV_PIPE_WORKERS"}) unsetenv(n);
    w.unload();
    if (capturing_) {
      const std::string log = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(log.find("vk validation"), std::string::npos) << log;
    }
  }
  // Stops the workers, shuts the registry and the device down and forgets settings read once.
  void forget() {
    async_test_stop();
    vk_pipeline_shutdown();
    if (vk_ctx() && vk_ctx()->device) EXPECT_EQ(vk_validation_errors_total(), errors_);
    vk_shutdown();
    async_hooks_reset();
    vk_pipe_hooks_reset();
    build_test_reset();
    lib_test_forget();
    lib_counts_zero();
  }
  static LibStats stats() {
    plat_mutex_lock(&g_pipe.lock);
    const LibStats g = g_pipe.g;
    plat_mutex_unlock(&g_pipe.lock);
    return g;
  }
  // Waits up to 20 s for the background builds to finish.
  static bool idle() {
    for (int i = 0; i < 2000; i++) {
      int inflight = 0, building = 0;
      vk_pipeline_async_busy(&inflight, &building);
      if (!inflight) return true;
      plat_sleep_ms(10);
    }
    return false;
  }

 private:
  bool capturing_ = false;
};

TEST_F(GplEndToEnd, WaitingDrawGetsTheFastPipelineUntilTheOptimisedOneIsBuilt) {
  start("1", "1011121314:600");  // the vertex shader's key
  const VkPipeInfo *info = nullptr;
  int pending = -1;
  VkPipeline fast = vk_pipeline_graphics_async(&w.s, &info, &pending, 20000);
  ASSERT_NE(fast, VK_NULL_HANDLE);
  EXPECT_EQ(pending, 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->pipeline, fast);
  LibStats g = stats();
  // The draw linked once; the worker, done with the vertex library, may have linked the entry
  // too while the draw was waking up (counted among the workers' links).
  EXPECT_EQ(g.links - g.wlinks, 1u);
  EXPECT_LE(g.wlinks, 1u);
  for (int kind = 0; kind < 4; kind++) EXPECT_EQ(g.lib_n[kind], 1u) << kind;
  EXPECT_EQ(g.swaps, 0u);
  ASSERT_TRUE(idle());
  VkPipeline best = vk_pipeline_graphics_async(&w.s, &info, &pending, 0);
  ASSERT_NE(best, VK_NULL_HANDLE);
  EXPECT_NE(best, fast);
  EXPECT_EQ(stats().swaps, 1u);
  const std::vector<u32> a = w.draw(fast), b = w.draw(best);
  ASSERT_EQ(a.size(), 256u);
  EXPECT_EQ(a, b);
  int covered = 0;
  for (u32 px : a) covered += px != 0;
  EXPECT_GT(covered, 40);
  EXPECT_LT(covered, 256);
}

TEST_F(GplEndToEnd, WithoutLibrariesTheSameLookupIsPending) {
  start("0", "1011121314:1500");
  const VkPipeInfo *info = nullptr;
  int pending = -1;
  EXPECT_EQ(vk_pipeline_graphics_async(&w.s, &info, &pending, 200), VK_NULL_HANDLE);
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(info, nullptr);
  LibStats g = stats();
  EXPECT_EQ(g.links, 0u);
  for (int kind = 0; kind < 4; kind++) EXPECT_EQ(g.lib_n[kind], 0u) << kind;
}

}  // namespace
