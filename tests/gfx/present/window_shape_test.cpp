#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "gfx/present/gfx_window.h"
#include "tests/base/cfg_test_util.h"

namespace {

struct SizeCase {
  const char *setting;  // KZV_WINDOW_SIZE, nullptr: unset
  int w, h;
};

// Sizes outside 640..7680 x 360..4320 and texts that are not "WxH" give the table default.
const SizeCase kSizes[] = {
    {"1280x720", 1280, 720},   {"640x360", 640, 360},     {"7680x4320", 7680, 4320},
    {nullptr, 1920, 1080},     {"", 1920, 1080},          {"big", 1920, 1080},
    {"1280x", 1920, 1080},     {"1280x720x2", 1920, 1080}, {"1280x0", 1920, 1080},
    {"1280x-720", 1920, 1080}, {"100x100", 1920, 1080},   {"8000x2000", 1920, 1080},
    {"639x360", 1920, 1080},   {"640x4321", 1920, 1080},
};

class WindowShape : public CfgTest {};

TEST_F(WindowShape, WindowedIsTheSettingsSize) {
  EnvVar windowed("KZV_FULLSCREEN", "0");
  for (const SizeCase &c : kSizes) {
    EnvVar size("KZV_WINDOW_SIZE", c.setting);
    int w = -1, h = -1;
    EXPECT_EQ(gfx_window_shape(&w, &h), 1) << (c.setting ? c.setting : "(unset)");
    EXPECT_EQ(w, c.w) << (c.setting ? c.setting : "(unset)");
    EXPECT_EQ(h, c.h) << (c.setting ? c.setting : "(unset)");
    EXPECT_EQ(gfx_window_lines(), c.h) << (c.setting ? c.setting : "(unset)");
  }
}

// A fresh process (video starts once per process) in full screen with the given video drivers.
ChildResult full_screen(const char *drivers) {
  return run_in_child([&] {
    setenv("KZV_FULLSCREEN", "1", 1);
    setenv("KZV_WINDOW_SIZE", "1280x720", 1);
    setenv("SDL_VIDEO_DRIVER", drivers, 1);
    int w = -1, h = -1;
    int ok = gfx_window_shape(&w, &h);
    printf("shape %d %dx%d lines %d\n", ok, w, h, gfx_window_lines());
    fflush(stdout);
  });
}

TEST_F(WindowShape, FullScreenWithoutADisplayIsUnknown) {
  EnvVar no_x("DISPLAY", nullptr), no_wayland("WAYLAND_DISPLAY", nullptr);
  ChildResult r = full_screen("x11,wayland");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("[host] gfx: SDL video init failed ("), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("shape 0 0x0 lines 0\n"), std::string::npos) << r.output;
}

// SDL's offscreen driver has one display whose desktop mode is 1024x768.
TEST_F(WindowShape, FullScreenIsTheDesktopMode) {
  ChildResult r = full_screen("offscreen");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The window thread that starts video names the driver first.
  const std::string shape = "shape 1 1024x768 lines 768\n";
  ASSERT_GE(r.output.size(), shape.size()) << r.output;
  EXPECT_EQ(r.output.substr(r.output.size() - shape.size()), shape) << r.output;
  EXPECT_NE(r.output.find(", video driver offscreen\n"), std::string::npos) << r.output;
}

}  // namespace
