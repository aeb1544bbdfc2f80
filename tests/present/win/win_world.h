// The window thread under a private X server: a settings file of the test's own, the window
// dropped between tests, and a fake window placement that grants full screen as a window
// manager would.
#pragma once

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include <cstdio>

#include "core/base/cfg.h"
#include "core/base/cfg_internal.h"
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/present/win/gfx_win_int.h"
#include "tests/support/child.h"

// The fake window's placement: the calls made, and full screen as the window reports it.
struct FakePlacement {
  static inline std::vector<std::string> calls;  // "fs1", "fs0", "size WxH"
  static inline bool fs = false;
  static bool set_fullscreen(SDL_Window *, bool on) {
    calls.push_back(on ? "fs1" : "fs0");
    fs = on;
    return true;
  }
  static SDL_WindowFlags flags(SDL_Window *w) {
    SDL_WindowFlags f = SDL_GetWindowFlags(w) & ~SDL_WINDOW_FULLSCREEN;
    return fs ? f | SDL_WINDOW_FULLSCREEN : f;
  }
  static bool set_size(SDL_Window *, int w, int h) {
    calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
    return true;
  }
  static bool sync(SDL_Window *) { return true; }
  static void install() {
    calls.clear();
    fs = false;
    gfx_win_ops = {set_fullscreen, flags, set_size, sync};
  }
};

class WinWorld : public testing::Test {
 protected:
  void SetUp() override {
    saved_ops = gfx_win_ops;
    gfx_present_hooks_reset();
    dir = test_dir(std::string("Win.") + testing::UnitTest::GetInstance()->current_test_info()->name());
    ini = dir + "/kzv.ini";
    // The settings file in use, where a save writes.
    snprintf(cfg_store.ini_path, sizeof cfg_store.ini_path, "%s", ini.c_str());
    cfg_load(ini.c_str());
    ASSERT_EQ(video_start(), 1) << "no SDL video under the test's X server";
    gfx_win_test_drop_window();
  }
  void TearDown() override {
    gfx_win_test_drop_window();
    gfx_win_ops = saved_ops;
    gfx_win_test_exit = nullptr;
    gfx_win_test_dirty = nullptr;
    gfx_present_hooks_reset();
  }

  // Runs fn on the window thread and returns when it ran.
  template <class F>
  static void on_window(F fn) {
    run_on_window([](void *p) { (*static_cast<F *>(p))(); }, &fn);
  }
  // Every event pushed before this call has been handled when it returns.
  static void drain() {
    on_window([] {});
  }
  static SDL_WindowFlags real_flags() {
    SDL_WindowFlags f = 0;
    on_window([&] { f = SDL_GetWindowFlags(gfx_window_sdl()); });
    return f;
  }
  static void key(SDL_Scancode sc, bool down, bool repeat = false) {
    SDL_Event e = {};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.scancode = sc;
    e.key.down = down;
    e.key.repeat = repeat;
    gfx_win_test_handle(&e);
  }

  GfxWinOps saved_ops{};
  std::string dir, ini;
};
