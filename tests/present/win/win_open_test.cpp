// The window's creation and the requests that reach the window thread.
#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "gfx/vk/device/vk_hooks.h"
#include "platform/plat_sys.h"
#include "tests/present/win/win_world.h"

namespace {

using WinOpen = WinWorld;

TEST_F(WinOpen, SizeSettingsOutsideTheLimitsGiveTheDefault) {
  struct Row {
    const char *setting;
    int w, h;
  } rows[] = {
      {"100x100", 1920, 1080}, {"8000x2000", 1920, 1080}, {"large", 1920, 1080}, {"1280x720", 1280, 720},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.setting);
    cfg_set("KZV_WINDOW_SIZE", r.setting);
    ASSERT_EQ(wsys_open(), 1);
    int w = -1, h = -1;
    wsys_client_size(&w, &h);
    EXPECT_EQ(w, r.w);
    EXPECT_EQ(h, r.h);
    gfx_win_test_drop_window();
  }
}

TEST_F(WinOpen, RequestsRunOnTheWindowThreadAndInlineThere) {
  u32 window_tid = 0;
  int nested = 0;
  on_window([&] {
    window_tid = plat_thread_id();
    // From the window thread itself the request runs at once: waiting would never end.
    on_window([&] { nested = plat_thread_id() == window_tid ? 1 : -1; });
  });
  EXPECT_NE(window_tid, plat_thread_id());
  EXPECT_EQ(nested, 1);

  std::atomic<int> elsewhere{0}, total{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; t++)
    callers.emplace_back([&] {
      for (int i = 0; i < 50; i++)
        on_window([&] {
          total.fetch_add(1);
          if (plat_thread_id() != window_tid) elsewhere.fetch_add(1);
        });
    });
  for (auto &c : callers) c.join();
  EXPECT_EQ(total.load(), 200);
  EXPECT_EQ(elsewhere.load(), 0);
}

TEST_F(WinOpen, BackgroundWindow) {
  struct Row {
    const char *value;
    bool hidden, not_focusable;
  } rows[] = {{"hidden", true, true}, {"0", false, false}, {"yes", false, true}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.value);
    cfg_set("KZV_BACKGROUND_WINDOW", r.value);
    ASSERT_EQ(wsys_open(), 1);
    SDL_WindowFlags f = real_flags();
    EXPECT_EQ((f & SDL_WINDOW_HIDDEN) != 0, r.hidden);
    EXPECT_EQ((f & SDL_WINDOW_NOT_FOCUSABLE) != 0, r.not_focusable);
    EXPECT_EQ(wsys_minimized(), r.hidden ? 1 : 0);
    gfx_win_test_drop_window();
  }
}

// Each time the window thread marks the swapchain dirty, the copies other threads read already
// hold the window's size: a presenter that sees the flag reads the new size.
struct DirtyMarks {
  static inline std::vector<std::array<int, 4>> seen;  // copy w, h; window w, h
  static void mark() {
    if (!gfx_win_on_thread()) return;
    std::array<int, 4> s{};
    wsys_client_size(&s[0], &s[1]);
    SDL_GetWindowSizeInPixels(gfx_window_sdl(), &s[2], &s[3]);
    seen.push_back(s);
  }
};

TEST_F(WinOpen, TheSizeIsCopiedBeforeTheSwapchainIsMarkedDirty) {
  cfg_set("KZV_WINDOW_SIZE", "1920x1080");
  ASSERT_EQ(wsys_open(), 1);
  DirtyMarks::seen.clear();
  gfx_win_test_dirty = DirtyMarks::mark;
  wsys_resize(1280, 720);
  bool resized = false;
  // Bounded so that a missing event fails the test instead of hanging it.
  for (int i = 0; i < 2000 && !resized; i++) {
    if (i) SDL_Delay(5);
    on_window([&] {
      for (auto &s : DirtyMarks::seen) resized |= s[2] == 1280 && s[3] == 720;
    });
  }
  gfx_win_test_dirty = nullptr;
  drain();
  EXPECT_TRUE(resized) << "no window event marked the new size dirty";
  for (auto &s : DirtyMarks::seen) {
    EXPECT_EQ(s[0], s[2]);
    EXPECT_EQ(s[1], s[3]);
  }
  int w, h;
  wsys_client_size(&w, &h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
}

TEST_F(WinOpen, SurfaceAndExtensions) {
  gfx_win_install();
  const char *names[8] = {};
  u32 n = vk_hooks.window_vk_extensions(names, 8);
  ASSERT_GE(n, 2u);
  bool surface = false;
  for (u32 i = 0; i < n; i++) surface |= std::string(names[i]) == "VK_KHR_surface";
  EXPECT_TRUE(surface);
  EXPECT_EQ(gfx_window_vk_extensions(names, 0), 0u);
}

}  // namespace
