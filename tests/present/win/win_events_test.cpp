// The window thread's reactions: F11, settings applied, focus, the self-test's probes, the hotkeys
// and closing.
#include <atomic>
#include <cstring>

#include "core/kernel/kern.h"
#include "input/input.h"
#include "input/input_kbd.h"
#include "platform/plat_thread.h"
#include "tests/present/win/win_world.h"

namespace {

class WinEvents : public WinWorld {
 protected:
  // A window the server never gives the focus: only the test's events change it.
  void hidden_window() {
    cfg_set("KZV_BACKGROUND_WINDOW", "hidden");
    ASSERT_EQ(wsys_open(), 1);
  }
};

// Full screen as the window reports it after each F11: the saved setting follows it, a held key's
// repeats change nothing.
TEST_F(WinEvents, F11TogglesAndSavesTheWindowsState) {
  // The fake grants every full screen request, so the expected calls don't depend on the X server.
  FakePlacement::install();
  ASSERT_EQ(wsys_open(), 1);
  FakePlacement::calls.clear();
  struct Row {
    bool repeat;
    const char *saved;
    std::vector<std::string> calls;
  } rows[] = {{false, "1", {"fs1"}}, {true, "1", {}}, {false, "0", {"fs0"}}, {true, "0", {}}};
  // The rows share one window and build on each other: on, held, off, held. Each repeat must leave
  // the state of the press before it.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.saved);
    FakePlacement::calls.clear();
    key(SDL_SCANCODE_F11, true, r.repeat);
    EXPECT_EQ(FakePlacement::calls, r.calls);
    const char *v = cfg_get("KZV_FULLSCREEN");
    EXPECT_STREQ(v ? v : "(unset)", r.saved);
  }
  // Reloading proves something only if the save worked. After it the value comes from the file,
  // not from what was left in memory.
  ASSERT_EQ(cfg_last_save_ok(), 1);
  cfg_load(ini.c_str());
  const char *v = cfg_get("KZV_FULLSCREEN");
  EXPECT_STREQ(v ? v : "(unset)", "0");
}

// Without a window manager the server may refuse full screen: what is saved is what the window is.
TEST_F(WinEvents, F11SavesTheRealStateOfTheWindow) {
  ASSERT_EQ(wsys_open(), 1);
  for (int i = 0; i < 2; i++) {
    key(SDL_SCANCODE_F11, true);
    // Either state passes, as long as the saved setting agrees with the flags SDL reports.
    const bool fs = (real_flags() & SDL_WINDOW_FULLSCREEN) != 0;
    const char *v = cfg_get("KZV_FULLSCREEN");
    EXPECT_STREQ(v ? v : "(unset)", fs ? "1" : "0") << "toggle " << i;
  }
}

// Each row opens a window in its starting state, changes the settings, applies them and compares
// the placement calls in order. A new size in full screen takes three: leave full screen, resize,
// enter it again.
TEST_F(WinEvents, SettingsApplied) {
  struct Row {
    const char *name;
    bool fs_before;       // KZV_FULLSCREEN when the window opens, and the window's state
    const char *size;     // KZV_WINDOW_SIZE after it opened
    const char *fs_after;  // KZV_FULLSCREEN after it opened
    std::vector<std::string> calls;
  } rows[] = {
      {"no change", false, "1920x1080", "0", {}},
      {"no change in full screen", true, "1920x1080", "1", {}},
      {"size while full screen", true, "1280x720", "1", {"fs0", "size 1280x720", "fs1"}},
      {"size in a window", false, "1280x720", "0", {"size 1280x720"}},
      {"full screen on", false, "1920x1080", "1", {"fs1"}},
      {"full screen off", true, "1920x1080", "0", {"fs0"}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    FakePlacement::install();
    cfg_set("KZV_WINDOW_SIZE", "1920x1080");
    cfg_set("KZV_FULLSCREEN", r.fs_before ? "1" : "0");
    ASSERT_EQ(wsys_open(), 1);
    ASSERT_EQ(FakePlacement::fs, r.fs_before);
    // Drops the calls made while opening, so only those from applying the settings count.
    FakePlacement::calls.clear();
    cfg_set("KZV_WINDOW_SIZE", r.size);
    cfg_set("KZV_FULLSCREEN", r.fs_after);
    gfx_window_apply_settings();
    // Waits for the window thread to handle what was pushed to it before the calls are compared.
    drain();
    EXPECT_EQ(FakePlacement::calls, r.calls);
    // The next row needs a window opened with its own starting settings.
    gfx_win_test_drop_window();
  }
}

// At file scope because the hooks are plain function pointers, whose lambdas can't capture locals.
// Atomic because the hooks may run on another thread than the test's checks.
std::atomic<int> menu_events{0};
std::atomic<int> services_told{-1};

TEST_F(WinEvents, ProbesReachInputAndTheMenu) {
  menu_events = 0;
  gfx_present_hooks.menu_sdl_event = [](const SDL_Event *) { menu_events.fetch_add(1); };
  gfx_present_hooks.focus_changed = [](int in) { services_told = in; };
  hidden_window();

  // The message count is a running one, so the test checks its growth: two probes, two messages.
  const unsigned before = gfx_window_focus_messages();
  wsys_probe_focus(0);
  EXPECT_EQ(gfx_window_focused(), 0);
  EXPECT_EQ(services_told.load(), 0);
  wsys_probe_focus(1);
  EXPECT_EQ(gfx_window_focused(), 1);
  EXPECT_EQ(services_told.load(), 1);
  EXPECT_EQ(gfx_window_focus_messages() - before, 2u);

  // Clears anything the focus probes sent to the menu, so the counts below belong to the clicks.
  // An accepted click gives the menu two events, a refused one none.
  menu_events = 0;
  EXPECT_EQ(wsys_probe_click(2), 0);
  EXPECT_EQ(menu_events.load(), 0);
  EXPECT_EQ(wsys_probe_click(0), 1);
  EXPECT_EQ(menu_events.load(), 2);

  wsys_probe_escape();
  EXPECT_EQ(input_cursor_released(), 1);
}

TEST_F(WinEvents, F5ReachesTheTurboHotkeyWhileFocused) {
  hidden_window();
  wsys_probe_focus(1);
  key(SDL_SCANCODE_F5, true);
  EXPECT_EQ(input_hack_key(HACK_KEY_TURBO), 1);
  key(SDL_SCANCODE_F5, false);
  EXPECT_EQ(input_hack_key(HACK_KEY_TURBO), 0);
  // The key was released before the focus goes, so the 0 after the next press can't be left over
  // from the first.
  wsys_probe_focus(0);
  key(SDL_SCANCODE_F5, true);
  EXPECT_EQ(input_hack_key(HACK_KEY_TURBO), 0);
}

std::atomic<int> exit_code{-1};
PlatEvent exited;
std::atomic<int> flush_ok{1};

// Every way the window closes leaves with the save store's result.
TEST_F(WinEvents, ClosingGivesTheSaveFlushsExitCode) {
  ASSERT_EQ(wsys_open(), 1);
  plat_event_init(&exited, 0, 0);
  // Takes the place of the real exit, which would end the test program. The code is stored before
  // the event is set, so the waiting test reads the new value.
  gfx_win_test_exit = [](int code) {
    exit_code = code;
    plat_event_set(&exited);
  };
  // The flush function is global to the process and TearDown doesn't restore it, so the test puts
  // it back itself.
  int (*saved_flush)(void) = kern_exit_flush;
  kern_exit_flush = [] { return flush_ok.load(); };
  enum How { QUIT, CLOSE_REQUESTED, REQUEST };
  struct Row {
    How how;
    int flush, code;
  } rows[] = {{QUIT, 0, KERN_EXIT_SAVE_FAILED},   {QUIT, 1, 0},    {CLOSE_REQUESTED, 0, 70},
              {CLOSE_REQUESTED, 1, 0},            {REQUEST, 0, 70}, {REQUEST, 1, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "how " << r.how << " flush " << r.flush);
    flush_ok = r.flush;
    // No row expects -1, so a code left from the row before can't pass for this one's.
    exit_code = -1;
    if (r.how == REQUEST) {
      gfx_window_request_close();
    } else {
      SDL_Event e = {};
      e.type = r.how == QUIT ? SDL_EVENT_QUIT : SDL_EVENT_WINDOW_CLOSE_REQUESTED;
      gfx_win_test_handle(&e);
    }
    plat_event_wait(&exited);
    EXPECT_EQ(exit_code.load(), r.code);
  }
  kern_exit_flush = saved_flush;
}

}  // namespace
