// From the player's settings to what the game sees: the boot decides the patch sets from the
// settings alone, and the title's call sites then reach the hooks through the dispatcher with the
// numbers the boot decided.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/boot/gamelib.h"
#include "cpu/hostfn.h"
#include "tests/patch/patch_calls.h"
#include "tests/patch/patch_world.h"
#include "tests/title/gen/title_patches.h"

namespace {

// The x scale a 16:9 interface projection comes back with.
float projection_scale(Cpu *c) {
  float *obj = patch_alloc<float>(80), *dst = patch_alloc<float>(64);
  const float m[16] = {2.0f / 1920, 0, 0, -1, 0, 2.0f / 1080, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
  memcpy(obj + 4, m, sizeof m);
  rt_call(c, title_symbol("kzt_ui_proj"), 2, reinterpret_cast<u64>(obj), reinterpret_cast<u64>(dst));
  return dst[0] / m[0];
}

struct AspectCase {
  std::vector<std::string> env;
  float camera;  // what a 1280x720 camera view comes back as
  float ui;      // the factor on the interface's x scale
};

TEST(SettingsToGame, TheAspectSettingReachesCameraAndInterface) {
  const AspectCase cases[] = {
      {{"KZV_ASPECT=21:9"}, 7.0f / 3, 1 / 1.3125f},
      {{"KZV_ASPECT=32:9"}, 32.0f / 9, 0.5f},
      {{"KZV_ASPECT=16:9"}, 16.0f / 9, 1},
      {{"KZV_ASPECT=4:3"}, 16.0f / 9, 1},
      {{"KZV_ASPECT=window", "KZV_FULLSCREEN=0", "KZV_WINDOW_SIZE=2560x1080"}, 2560.0f / 1080, 1080 * 16.0f / 9 / 2560},
  };
  for (const AspectCase &k : cases) {
    const float camera = k.camera, ui = k.ui;
    ChildResult r = patched_title_run(k.env, [=](Cpu *c) {
      EXPECT_NEAR(cam_aspect(c, 1280, 720), camera, 1e-4);
      EXPECT_NEAR(projection_scale(c), ui, 1e-4);
    });
    EXPECT_EQ(r.exit_code, 0) << k.env[0] << "\n" << r.output;
  }
}

// Larger shadow maps on game version 1.8.0: the second pool is set up at the first shadow map and
// the maps are created at the chosen size.
TEST(SettingsToGame, TheShadowSizeReachesTheRenderBuffers) {
  ChildResult r = patched_title_run({"KZV_SHADOW_SIZE=4096"}, [](Cpu *c) {
    const u64 alloc = title_symbol("kzt_rb_allocator");
    rt_call(c, title_symbol("kzt_rb_setup"), 2, alloc, 0);
    u8 *desc = patch_alloc<u8>(0x90);
    at<u32>(reinterpret_cast<u64>(desc) + 0x68) = 3072;
    at<u32>(reinterpret_cast<u64>(desc) + 0x88) = 3072;
    rt_call(c, title_symbol("kzt_rb_make"), 4, desc, 0, 0, 0);
    const u64 *create = &at<u64>(title_symbol("kzt_rb_create_calls"));
    EXPECT_EQ(create[4], 4096u);
    EXPECT_EQ(create[5], 4096u);
    EXPECT_NE(at<u64>(title_symbol("kzt_rb_slots") + 8), 0u) << "the second pool is in slot 1";
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("patches: render-buffer allocator: a second pool of "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("patches: shadow map 4096x4096 instead of 3072x3072 (KZV_SHADOW_SIZE)"), std::string::npos)
      << r.output;
}

// KZV_CAMERA_SKIP turns the camera set on, and only then does the game's event creation reach the
// stand-in camera service.
TEST(SettingsToGame, CameraSkipInstallsTheStandInService) {
  for (const char *skip : {"1", "0"}) {
    const bool on = skip[0] == '1';
    ChildResult r = patched_title_run({std::string("KZV_CAMERA_SKIP=") + skip}, [=](Cpu *c) {
      u32 *event = patch_alloc<u32>(16);
      rt_call(c, title_symbol("kzt_camera_event"), 1, reinterpret_cast<u64>(event));
      EXPECT_EQ(at<u64>(rt_main_addr(rt_version()->camera_service)) != 0, on);
    });
    EXPECT_EQ(r.exit_code, 0) << skip << "\n" << r.output;
  }
}

}  // namespace
