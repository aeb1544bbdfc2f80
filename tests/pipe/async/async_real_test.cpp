// Background builds of real pipelines on the software driver, with the validation layer
// watching: the workers make what the draws asked for and later draws bind it.
#include <thread>

#include "gfx/vk/pipe/build/build_int.h"
#include "tests/pipe/async/async_world.h"

GfxShader *bw_shader(const std::string &name, const std::string &json, u8 key_byte);

namespace {

using AsyncReal = AsyncTest;

// No fast links: a worker that links first puts the optimised build back in the low queue, where
// the drain drops it, and this test is about the optimised builds.
VkPipeline no_link(const VkPipeState *, const GKey *, Layout *, int, int *final) {
  *final = 1;
  return VK_NULL_HANDLE;
}

TEST_F(AsyncReal, WorkersBuildWhatDrawsAskFor) {
  async_hooks_reset();
  async_hooks.link = no_link;
  set_env("KZV_PIPE_WORKERS", "2");
  static auto *shaders = new std::vector<GfxShader *>;  // entries name them until shutdown
  std::vector<VkPipeState> states;
  for (u8 i = 0; i < 4; i++) {
    GfxShader *vs = bw_shader("screen_vert-vulkan1.0", R"({"stage":"vs"})", (u8)(0x40 + i));
    GfxShader *fs = i % 2 ? bw_shader("green_frag-vulkan1.0", R"({"stage":"ps"})", (u8)(0x50 + i)) : nullptr;
    shaders->push_back(vs);
    if (fs) shaders->push_back(fs);
    states.push_back(state(vs, fs));
  }
  VkPipeStats before;
  vk_pipeline_stats(&before);
  std::vector<std::thread> draws;
  for (int t = 0; t < 2; t++)
    draws.emplace_back([&] {
      for (const VkPipeState &s : states) {
        int pending = -1;
        vk_pipeline_graphics_async(&s, nullptr, &pending, 0);
      }
    });
  for (std::thread &t : draws) t.join();
  workers_drain();
  VkPipeStats after;
  vk_pipeline_stats(&after);
  EXPECT_EQ(after.async_built - before.async_built, 4u);
  EXPECT_EQ(after.failures, before.failures);
  for (const VkPipeState &s : states) {
    const VkPipeInfo *info = nullptr;
    int pending = -1;
    VkPipeline p = vk_pipeline_graphics_async(&s, &info, &pending, 0);
    EXPECT_NE(p, VK_NULL_HANDLE);
    EXPECT_FALSE(is_fake(p));
    EXPECT_EQ(pending, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_NE(info->layout, VK_NULL_HANDLE);
  }
}

}  // namespace
