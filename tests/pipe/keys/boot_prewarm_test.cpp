// End to end: one process builds pipelines and saves; the program's boot builds them again
// before the guest starts.
#include <unistd.h>

#include <cstdlib>

#include <cstring>

#include "gfx/vk/device/vk_device.h"
#include "platform/plat_clock.h"
#include "tests/pipe/keys/keys_world.h"
#include "tests/support/child.h"
#include "title_programs.h"

namespace {

constexpr int kStates = 6;

// The input id of a title program by its name.
std::array<u8, 32> title_id(const char *name) {
  std::array<u8, 32> id{};
  for (const TitleProgram &p : title_shaders::programs) {
    if (strcmp(p.name, name) != 0) continue;
    for (int i = 0; i < 32; ++i) {
      unsigned b = 0;
      sscanf(p.key + 2 * i, "%2x", &b);
      id[i] = (u8)b;
    }
  }
  return id;
}

TEST(KeysBoot, TheNextBootBuildsThePipelinesARunBuiltBeforeTheGuestStarts) {
  std::string dir = test_dir("keys_boot_prewarm");
  std::string cache = dir + "/pipeline-cache.bin", keys = dir + "/pipeline-keys.bin";
  std::string mk = "mkdir -p '" + dir + "/profile'";
  ASSERT_EQ(system(mk.c_str()), 0);
  // The title's scene pair, from its prepared folder.
  const std::array<u8, 32> vs_id = title_id("scene_vs"), fs_id = title_id("scene_ps");
  // The builds run in a process of their own, with a device of their own.
  vk_pipeline_shutdown();
  vk_shutdown();
  ChildResult built = run_in_child([&] {
    setenv("KZV_SPIRV", KZV_TITLE_SPIRV_DIR, 1);
    setenv("KZV_PIPELINE_CACHE", cache.c_str(), 1);
    unsetenv("KZV_PIPE_SYNC");
    vk_pipeline_async_enable();
    if (!ensure_init()) _exit(4);
    GfxShader *vs = gfx_shader_load_input(vs_id.data());
    GfxShader *fs = gfx_shader_load_input(fs_id.data());
    if (!vs || !fs) _exit(5);
    int n = 0;
    for (int i = 0; i < kStates; ++i) {
      VkPipeState s;
      vk_pipe_state_defaults(&s);
      s.vs = vs;
      s.fs = fs;
      s.color_fmt[0] = 37;                    // R8G8B8A8_UNORM
      s.vattr[0] = 34;                        // position: R32G32B32_SFLOAT at 0
      s.vattr[1] = 46 | (12u << 8);           // colour: R32G32B32A32_SFLOAT at 12
      s.vattr[2] = 22 | (28u << 8);           // texture coordinates: R32G32_SFLOAT at 28
      s.vstream[0].stride = 36;
      // Six pipelines apart: line or triangle lists at 1 or 4 samples (counts every device
      // offers), or into an sRGB target.
      s.prim = i % 2 ? 1 : 4;
      s.samples = i / 2 == 1 ? 4 : 1;
      s.ms.samples = s.samples;
      if (i / 2 == 2) s.color_fmt[0] = 56;  // R8G8B8A8_SRGB
      const VkPipeInfo *info = nullptr;
      int pending = 0;
      if (vk_pipeline_graphics_async(&s, &info, &pending, 20000)) ++n;
    }
    // A fast-linked pipeline is noted when its optimised build, queued behind it, is done.
    for (int t = 0; t < 2000; ++t) {
      int inflight = 0, building = 0;
      vk_pipeline_async_busy(&inflight, &building);
      if (!inflight) break;
      plat_sleep_ms(10);
    }
    vk_pipeline_save();
    vk_pipeline_shutdown();
    _exit(n == kStates ? 0 : 6);
  });
  ASSERT_EQ(built.exit_code, 0) << built.output;
  EXPECT_EQ(built.output.find("vk validation"), std::string::npos) << built.output;
  ASSERT_EQ(read_bytes(keys).size(), 16u + kStates * 432) << built.output;
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  ChildResult r = run_kzv({"--boot"}, {"KZV_NO_LAUNCHER=1", "KZV_GAME_DIR=" KZV_TITLE_DIR, "KZV_GPU=vulkan",
                                       "KZV_PROFILE_DIR=" + dir + "/profile", "KZV_SPIRV",
                                       "KZV_PIPELINE_CACHE=" + cache, "KZV_PIPE_SYNC"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::string line = "vk_pipeline: prewarm: " + std::to_string(kStates) + " records in " + keys + ": " +
                     std::to_string(kStates) + " pipelines built, 0 failed";
  size_t warm = r.output.find(line), start = r.output.find("boot: guest starts ");
  ASSERT_NE(warm, std::string::npos) << r.output;
  ASSERT_NE(start, std::string::npos) << r.output;
  EXPECT_LT(warm, start) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  EXPECT_FALSE(plat_file_exists((dir + "/pipeline-keys.prewarm").c_str())) << "the marker goes with the prewarm";
}

}  // namespace
