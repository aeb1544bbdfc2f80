// Mesh pipelines on a device that hides its mesh shaders: the miss is refused with its reason.
// The Vulkan loader reads its environment once per process, so the device comes up in a fresh
// one with the test layer on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/layout/vk_layout.h"
#include "tests/pipe/async/async_world.h"

namespace {

#ifdef KZV_TESTLAYER_DIR
// Builds nothing: reports the device's mesh support and the miss's answer, then ends.
[[noreturn]] void mesh_miss_on_hidden_device() {
  setenv("VK_ADD_LAYER_PATH", KZV_TESTLAYER_DIR, 1);
  setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KZV_test", 1);
  setenv("KZV_TESTLAYER_HIDE_FEATURE", "meshShader", 1);
  if (!ensure_init()) _exit(3);
  layout_cfg_init();
  if (vk_ctx()->has_mesh) _exit(4);
  VkPipeState s;
  vk_pipe_state_defaults(&s);
  s.vs = async_shader(0, 2);
  s.fs = async_shader(4);
  vk_pipeline_async_enable();
  const VkPipeInfo *info = nullptr;
  int pending = -1;
  VkPipeline p = vk_pipeline_graphics_async(&s, &info, &pending, 0);
  int ok = !p && pending == 0 && info && !info->pipeline;
  // Refused for good: a later draw neither builds nor logs again.
  fprintf(stderr, "second lookup\n");
  p = vk_pipeline_graphics_async(&s, &info, &pending, 0);
  ok = ok && !p && pending == 0;
  fflush(stderr);
  _exit(ok ? 0 : 5);
}
#endif

TEST(AsyncMesh, HiddenMeshShadersRefuseMeshPipelines) {
#ifndef KZV_TESTLAYER_DIR
  GTEST_SKIP() << "the test layer is not built in this tree";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(mesh_miss_on_hidden_device(), testing::ExitedWithCode(0),
              "vk_pipeline: graphics pipeline not built: no VK_EXT_mesh_shader\n(.*\n)*second lookup\n$");
#endif
}

}  // namespace
