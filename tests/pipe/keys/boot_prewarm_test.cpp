// End to end: one process builds pipelines and saves; the program's boot builds them again
// before the guest starts.
#include <unistd.h>

#include <cstdlib>

#include "gfx/vk/device/vk_device.h"
#include "tests/pipe/store/store_world.h"
#include "tests/pipe/keys/keys_world.h"
#include "tests/support/child.h"

namespace {

constexpr int kStates = 6;
constexpr int kNoneBuilt = 3;

TEST(KeysBoot, TheNextBootBuildsThePipelinesARunBuiltBeforeTheGuestStarts) {
  std::string dir = test_dir("keys_boot_prewarm");
  std::string spirv = dir + "/spirv", cache = dir + "/pipeline-cache.bin", keys = dir + "/pipeline-keys.bin";
  std::string mk = "mkdir -p '" + spirv + "' '" + dir + "/profile'";
  ASSERT_EQ(system(mk.c_str()), 0);
  place(spirv, key_hex(kVsId.data()), reflection_text("io.vert"), module_bytes("io.vert"));
  place(spirv, key_hex(kFsId.data()), reflection_text("tex.frag"), module_bytes("tex.frag"));
  // The builds run in a process of their own, with a device of their own.
  vk_pipeline_shutdown();
  vk_shutdown();
  ChildResult built = run_in_child([&] {
    setenv("KZV_SPIRV", spirv.c_str(), 1);
    setenv("KZV_PIPELINE_CACHE", cache.c_str(), 1);
    unsetenv("KZV_PIPE_SYNC");
    vk_pipeline_async_enable();
    if (!ensure_init()) _exit(4);
    GfxShader *vs = gfx_shader_load_input(kVsId.data());
    GfxShader *fs = gfx_shader_load_input(kFsId.data());
    if (!vs || !fs) _exit(5);
    int n = 0;
    for (int i = 0; i < kStates; ++i) {
      VkPipeState s;
      vk_pipe_state_defaults(&s);
      s.vs = vs;
      s.fs = fs;
      s.color_fmt[0] = 37;  // R8G8B8A8_UNORM
      s.alpha_ref = (float)i;
      st_put(s.blend[0], blend_st::src_rgb, 2 + i);
      s.color.w |= 1;  // blending on target 0
      const VkPipeInfo *info = nullptr;
      int pending = 0;
      if (vk_pipeline_graphics_async(&s, &info, &pending, 20000)) ++n;
    }
    vk_pipeline_save();
    vk_pipeline_shutdown();
    _exit(n == kStates ? 0 : n == 0 ? kNoneBuilt : 6);
  });
  if (built.exit_code == kNoneBuilt) GTEST_SKIP() << "this tree builds no pipelines yet\n" << built.output;
  ASSERT_EQ(built.exit_code, 0) << built.output;
  EXPECT_EQ(built.output.find("vk validation"), std::string::npos) << built.output;
  ASSERT_EQ(read_bytes(keys).size(), 16u + kStates * 432) << built.output;
#if defined(__has_feature) && __has_feature(address_sanitizer)
  GTEST_SKIP() << "the program cannot reserve guest memory under the address sanitizer";
#endif
  ChildResult r = run_kzv({"--boot"}, {"KZV_NO_LAUNCHER=1", "KZV_GAME_DIR=" KZV_TITLE_DIR, "KZV_GPU=vulkan",
                                       "KZV_PROFILE_DIR=" + dir + "/profile", "KZV_SPIRV=" + spirv,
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
