// A waiting draw whose pipeline is building gets one linked from libraries it had built ahead
// of other work: by the workers when one is free, else by threads of its own.
#include "tests/pipe/async/async_world.h"

GfxShader *bw_shader(const std::string &name, const std::string &json, u8 key_byte);

namespace {

struct LibWaitCase {
  const char *name;
  bool workers_busy;  // the only worker builds something else the whole time
};

void PrintTo(const LibWaitCase &c, std::ostream *os) { *os << c.name; }

// Libraries of the real shaders; the fake ones have no code to make them from.
VkPipeline link_real(const VkPipeState *s, const GKey *k, Layout *lc, int build, int *final) NO_THREAD_SAFETY_ANALYSIS {
  if (!s->vs->words) {
    *final = 1;
    return VK_NULL_HANDLE;
  }
  return gpl_link(s, k, lc, build, final);
}

class AsyncLibWait : public AsyncTest, public ::testing::WithParamInterface<LibWaitCase> {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    if (!g_pipe.gpl) GTEST_SKIP() << "the device has no graphics pipeline libraries";
    async_hooks.link = link_real;
    async_hooks.now_ms = real_clock_;
    set_env("KZV_GPL_DRAW_BUILD", nullptr);
    lookup_lines_reset_locked();
  }
  static void lookup_lines_reset_locked() {
    plat_mutex_lock(&g_pipe.lock);
    lookup_lines_reset();
    plat_mutex_unlock(&g_pipe.lock);
  }
};

TEST_P(AsyncLibWait, DrawGetsALinkedPipeline) {
  const LibWaitCase &c = GetParam();
  set_env("KZV_PIPE_WORKERS", "1");
  static auto *shaders = new std::vector<GfxShader *>;  // entries name them until shutdown
  static u8 key = 0x60;
  GfxShader *vs = bw_shader("screen_vert-vulkan1.0", R"({"stage":"vs"})", key++);
  GfxShader *fs = bw_shader("green_frag-vulkan1.0", R"({"stage":"ps"})", key++);
  shaders->push_back(vs);
  shaders->push_back(fs);
  VkPipeState s = state(vs, fs);
  fake_builds.hold.insert(vs);  // the optimised build waits until the end
  GfxShader *busy = async_shader(0);
  if (c.workers_busy) {
    fake_builds.hold.insert(busy);
    VkPipeState sb = state(busy);
    int pending = 0;
    vk_pipeline_graphics_async(&sb, nullptr, &pending, 0);
    ASSERT_TRUE(fake_builds.wait_started(busy));
  }
  plat_mutex_lock(&g_pipe.lock);
  LibQueue q0 = g_libq;
  LibStats g0 = g_pipe.g;
  plat_mutex_unlock(&g_pipe.lock);

  const VkPipeInfo *info = nullptr;
  int pending = -1;
  VkPipeline got = vk_pipeline_graphics_async(&s, &info, &pending, 20000);
  ASSERT_NE(got, VK_NULL_HANDLE);
  EXPECT_FALSE(is_fake(got));
  EXPECT_EQ(pending, 0);
  Pipe *p = entry(s);
  ASSERT_NE(p, nullptr);
  plat_mutex_lock(&g_pipe.lock);
  EXPECT_EQ(p->fast, got);
  EXPECT_EQ(p->building, 1);
  EXPECT_EQ(g_libq.waits - q0.waits, 1u);
  EXPECT_EQ(g_libq.queued - q0.queued, 2u);
  EXPECT_EQ(g_libq.timeouts, q0.timeouts);
  u64 by_worker = g_libq.by_worker - q0.by_worker, stolen = g_libq.stolen - q0.stolen;
  EXPECT_EQ(g_pipe.g.dlinks - g0.dlinks, 1u);
  plat_mutex_unlock(&g_pipe.lock);
  if (c.workers_busy) {
    EXPECT_EQ(by_worker, 0u);
    EXPECT_EQ(stolen, 2u);
  } else {
    EXPECT_EQ(by_worker + stolen, 2u);
  }

  fake_builds.release_all();
  ASSERT_TRUE(fake_builds.wait_started(vs));  // the optimised build is no longer queued
  workers_drain();
  plat_mutex_lock(&g_pipe.lock);
  EXPECT_TRUE(is_fake(p->info.pipeline));
  EXPECT_EQ(p->fast, got);
  EXPECT_EQ(g_pipe.g.swaps - g0.swaps, 1u);
  EXPECT_EQ(g_libq.helpers, 0);
  plat_mutex_unlock(&g_pipe.lock);
}

INSTANTIATE_TEST_SUITE_P(Workers, AsyncLibWait,
                         ::testing::Values(LibWaitCase{"WorkerFree", false}, LibWaitCase{"WorkerBusy", true}),
                         [](const testing::TestParamInfo<LibWaitCase> &i) { return std::string(i.param.name); });

}  // namespace
