// Fast-linked pipelines: a draw or a worker links one from libraries while the optimised build
// waits its turn in the low queue; the optimised one replaces it when done.
#include "tests/pipe/async/async_world.h"

namespace {

class AsyncLink : public AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    if (!g_pipe.gpl) GTEST_SKIP() << "the device has no graphics pipeline libraries";
  }
};

// The worker links first, lowers the job and serves draws with the linked pipeline until the
// optimised build replaces it.
TEST_F(AsyncLink, WorkerLinksFirstThenBuildsLow) {
  set_env("KZV_PIPE_WORKERS", "1");
  GfxShader *vs = async_shader(0);
  fake_builds.links.insert(vs);
  fake_builds.hold.insert(vs);
  VkPipeState s = state(vs, async_shader(4));
  plat_mutex_lock(&g_pipe.lock);
  LibStats g0 = g_pipe.g;
  plat_mutex_unlock(&g_pipe.lock);
  int pending = -1;
  EXPECT_EQ(vk_pipeline_graphics_async(&s, nullptr, &pending, 0), VK_NULL_HANDLE);
  EXPECT_EQ(pending, 1);
  ASSERT_TRUE(fake_builds.wait_started(vs));  // linked, lowered, taken again
  const VkPipeInfo *info = nullptr;
  VkPipeline linked = vk_pipeline_graphics_async(&s, &info, &pending, 0);
  EXPECT_TRUE(is_fake(linked));
  EXPECT_EQ(pending, 0);
  Pipe *p = entry(s);
  ASSERT_NE(p, nullptr);
  plat_mutex_lock(&g_pipe.lock);
  EXPECT_EQ(p->fast, linked);
  EXPECT_EQ(p->fast_tried, 1);
  EXPECT_EQ(p->building, 1);
  EXPECT_EQ(g_pipe.g.wlinks - g0.wlinks, 1u);
  EXPECT_EQ(g_pipe.g.requeued - g0.requeued, 1u);
  EXPECT_TRUE(p->job && p->job->low == 1);
  EXPECT_EQ(g_async.low_running, 1);
  plat_mutex_unlock(&g_pipe.lock);
  {
    std::lock_guard<std::mutex> g(fake_builds.m);
    // The draw found the libraries missing and left them to the worker, which built them.
    ASSERT_EQ(fake_builds.linked.size(), 2u);
    EXPECT_EQ(fake_builds.linked[0].second + fake_builds.linked[1].second, 1);
  }

  fake_builds.release(vs);
  workers_drain();
  VkPipeline best = vk_pipeline_graphics_async(&s, &info, &pending, 0);
  EXPECT_TRUE(is_fake(best));
  EXPECT_NE(best, linked);
  plat_mutex_lock(&g_pipe.lock);
  EXPECT_EQ(p->fast, linked) << "the linked pipeline is kept until shutdown";
  EXPECT_EQ(p->building, 0);
  EXPECT_EQ(g_pipe.g.swaps - g0.swaps, 1u);
  EXPECT_EQ(g_async.low_running, 0);
  plat_mutex_unlock(&g_pipe.lock);
}

class AsyncDrawLink : public AsyncLink, public ::testing::WithParamInterface<u32> {};

// A draw whose job is still queued links what exists without building, gets the linked
// pipeline at once and sends the optimised build to the low queue.
TEST_P(AsyncDrawLink, GetsALinkedPipelineAtOnce) {
  set_env("KZV_PIPE_WORKERS", "1");
  GfxShader *busy = async_shader(0), *vs = async_shader(0);
  fake_builds.hold.insert(busy);
  fake_builds.links.insert(vs);
  fake_builds.libs_ready.insert(vs);
  VkPipeState sb = state(busy), s = state(vs, async_shader(4));
  int pending = -1;
  vk_pipeline_graphics_async(&sb, nullptr, &pending, 0);
  ASSERT_TRUE(fake_builds.wait_started(busy));
  {
    std::lock_guard<std::mutex> g(fake_builds.m);
    fake_builds.linked.clear();  // the worker's own attempt for the busy state
  }
  plat_mutex_lock(&g_pipe.lock);
  u64 requeued = g_pipe.g.requeued;
  plat_mutex_unlock(&g_pipe.lock);
  const VkPipeInfo *info = nullptr;
  VkPipeline got = vk_pipeline_graphics_async(&s, &info, &pending, GetParam());
  EXPECT_TRUE(is_fake(got));
  EXPECT_EQ(pending, 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->pipeline, got);
  Pipe *p = entry(s);
  ASSERT_NE(p, nullptr);
  plat_mutex_lock(&g_pipe.lock);
  EXPECT_EQ(p->fast, got);
  EXPECT_EQ(p->fast_tried, 1);
  EXPECT_TRUE(p->job && p->job->low == 1);
  EXPECT_EQ(g_async.low, p->job);
  EXPECT_EQ(g_pipe.g.requeued - requeued, 1u);
  plat_mutex_unlock(&g_pipe.lock);
  std::lock_guard<std::mutex> g(fake_builds.m);
  ASSERT_EQ(fake_builds.linked.size(), 1u);
  EXPECT_EQ(fake_builds.linked[0].first, vs);
  EXPECT_EQ(fake_builds.linked[0].second, 0) << "a draw that leaves its libraries to its job never builds them";
}

INSTANTIATE_TEST_SUITE_P(Waits, AsyncDrawLink, ::testing::Values(0u, 100u));

}  // namespace
