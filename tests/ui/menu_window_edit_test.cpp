// Settings edited with the keyboard over a running title in a real window: the menu opens with
// F1, E and Q change the tab, the arrows and Enter change rows, Escape closes it; the game
// folder's kzv.ini holds exactly the changed keys, and ten quick steps of a row are one write.
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/child.h"
#include "tests/ui/menu_window.h"
#include "tests/ui/ref/ref_compare.h"
#include "tests/ui/xdrive/xdrive.h"

namespace {

// The thread checker slows the game to a few frames a second: keys then wait in the menu's queue
// for longer than the steps of these tests allow.
bool slow_build(std::string *why) {
#if defined(__has_feature) && __has_feature(thread_sanitizer)
  *why = "too few frames a second under the thread checker";
  return true;
#endif
  return window_skip_reason(why);
}

// The mean frame rate of the run's exit report, 0 when there is none.
double mean_fps(const std::string &out) {
  const size_t at = out.find("frametime: exit:");
  if (at == std::string::npos) return 0;
  const size_t m = out.find("mean ", at);
  return m == std::string::npos ? 0 : atof(out.c_str() + m + 5);
}

// Sends keys by name with a pause after each.
void keys(XDrive *x, const std::vector<const char *> &names, int pause_ms) {
  for (const char *k : names) {
    EXPECT_TRUE(xdrive_key(x, k)) << k;
    usleep((useconds_t)pause_ms * 1000);
  }
}

// Waits up to 20 s for the settings file to hold key = value.
bool wait_setting(const std::string &ini, const std::string &key, const std::string &value) {
  for (int i = 0; i < 400; i++) {
    if (ini_keys(ini)[key] == value) return true;
    usleep(50000);
  }
  return false;
}

// A run of a private copy of the title with the menu opened through its window.
class MenuWindowEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (slow_build(&why)) GTEST_SKIP() << why;
    x = xdrive_open();
    if (!x) GTEST_SKIP() << "the X server has no XTest";
    dir = test_dir(std::string("menu_window_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    game = dir + "/game";  // copied afresh for each try
    ini = game + "/kzv.ini";
  }
  void TearDown() override {
    finish();
    xdrive_close(x);
  }
  // Starts the program for seconds, finds its window and opens the menu; false without a window.
  bool start(const char *seconds) {
    run = std::thread([this, seconds] { out = run_kzv({"--seconds", seconds}, title_env(game, dir)); });
    if (!xdrive_find(x, "Torvale", kWindowWaitMs)) return false;
    std::vector<u8> before;
    open_menu(x, &before);
    return true;
  }
  // Waits for the program's end.
  void finish() {
    if (run.joinable()) run.join();
  }
  // Waits for the program's end: its window was found, it exited 0 and validation said nothing.
  void ended(bool found) {
    finish();
    ASSERT_TRUE(found) << out.output;
    EXPECT_EQ(out.exit_code, 0) << out.output;
    EXPECT_EQ(out.output.find("vk validation"), std::string::npos) << out.output;
  }

  // Runs the scenario up to three times, each on a fresh copy of the title. On a machine kept
  // busy by other work a frame can last longer than the menu's key repeat delay (275 ms), and a
  // key whose press and release fall into two frames then counts twice, as a held key does. A
  // fault of the program shows in every try: the last try's failures are the ones reported.
  template <typename F>
  void tries(F scenario) {
    for (int i = 1; i <= 3; i++) {
      finish();
      out = ChildResult{};
      game = own_title(dir);
      if (i == 3) {
        scenario();
        return;
      }
      ::testing::TestPartResultArray failed;
      {
        ::testing::ScopedFakeTestPartResultReporter keep(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failed);
        scenario();
      }
      if (failed.size() == 0) return;
      printf("try %d of 3 failed, first at %s:%d: %s\n", i, failed.GetTestPartResult(0).file_name(),
             failed.GetTestPartResult(0).line_number(), failed.GetTestPartResult(0).summary());
    }
  }

  XDrive *x = nullptr;
  std::string dir, game, ini;
  std::thread run;
  ChildResult out;
};

TEST_F(MenuWindowEdit, KeysEditRowsAndTabsAndEachChangeIsWrittenOnce) {
  tries([&] {
    FileWrites writes(game, "kzv.ini");
    ASSERT_TRUE(writes.ok());
    const bool found = start("40");
    int after_volume = -1, after_mute = -1, after_lang = -1;
    if (found) {
      // Screen, Graphics, Advanced graphics, Game, Sound: the volume row has the focus.
      keys(x, {"e", "e", "e", "e"}, 300);
      // Ten quick steps down from 100: one write, 400 ms after the last.
      keys(x, {"Left", "Left", "Left", "Left", "Left", "Left", "Left", "Left", "Left", "Left"}, 30);
      EXPECT_TRUE(wait_setting(ini, "volume", "50")) << read_text(ini);
      usleep(1500000);
      after_volume = writes.count();
      // The third row of the page: muted in the background.
      keys(x, {"Down", "Down", "Return"}, 300);
      EXPECT_TRUE(wait_setting(ini, "background_mute", "1")) << read_text(ini);
      usleep(1000000);
      after_mute = writes.count();
      // Back to the Game tab: its first row, the game's language, one step on.
      keys(x, {"q", "Right"}, 300);
      EXPECT_TRUE(wait_setting(ini, "lang", "en-US")) << read_text(ini);
      usleep(1000000);
      after_lang = writes.count();
      keys(x, {"Escape"}, 300);
    }
    ASSERT_NO_FATAL_FAILURE(ended(found));
    const ChildResult &r = out;
    EXPECT_NE(r.output.find("menu: closed"), std::string::npos) << r.output;
    // A step lands every other frame (a key's press and release are taken in frames of their
    // own): below 6 frames a second two steps can lie the save's 400 ms apart.
    const double fps = mean_fps(r.output);
    if (fps >= 6)
      EXPECT_EQ(after_volume, 1) << "ten quick steps";
    else
      EXPECT_GE(after_volume, 1) << "ten quick steps at " << fps << " frames a second";
    EXPECT_EQ(after_mute, after_volume + 1);
    EXPECT_EQ(after_lang, after_volume + 2);
    EXPECT_EQ(writes.count(), after_lang) << "nothing is written after the last change";
    const std::map<std::string, std::string> want = {{"background_mute", "1"}, {"lang", "en-US"}, {"volume", "50"}};
    EXPECT_EQ(ini_keys(ini), want) << read_text(ini);
  });
}

// Whether any key of the settings file starts with prefix.
bool has_key_prefix(const std::string &ini, const std::string &prefix) {
  for (const auto &kv : ini_keys(ini))
    if (kv.first.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

// Waits (at most 15 s) for the window to show what the reference shows: on a busy machine the
// menu may still be working through the keys sent before.
void expect_picture(XDrive *x, const std::string &dir, const char *ref) {
  RefVerdict v;
  v.why = "the window could not be read";
  for (int i = 0; i < 30 && !v.ok; i++) {
    usleep(500000);
    int w = 0, h = 0;
    const std::vector<u8> px = xdrive_grab(x, &w, &h);
    if (!px.empty()) v = ref_compare(ref, px, w, h, dir);
  }
  EXPECT_TRUE(v.ok) << ref << ": " << v.why;
}

// The Controls page: the icons row changes the pad icons the bindings show; a captured key is
// stored, Delete clears its cell and, the action's keys being the defaults again, takes the
// setting out of kzv.ini; a key of another action is taken from it with a note.
TEST_F(MenuWindowEdit, PadIconsAndCapturedKeys) {
  tries([&] {
    const bool found = start("60");
    const std::vector<const char *> nine(9, "Down");
    if (found) {
      // Controls: the icons row is the second; automatic, then the console's own, then Xbox.
      keys(x, {"e", "e", "e", "e", "e", "Down", "Right", "Right"}, 300);
      EXPECT_TRUE(wait_setting(ini, "button_icons", "xbox")) << read_text(ini);
      // Nine rows down: A's first key, with the first bindings in sight. Each step is given a few
      // frames: a move onto a row outside the view scrolls first.
      keys(x, nine, 500);
      expect_picture(x, dir, "binds-xbox");
      // Away and back: the page starts again at its first row.
      keys(x, {"q", "e", "Down", "Right"}, 300);
      EXPECT_TRUE(wait_setting(ini, "button_icons", "playstation")) << read_text(ini);
      keys(x, nine, 500);
      expect_picture(x, dir, "binds-playstation");
      // X's second key, empty by default: capture J, then Delete clears the cell, which puts X back
      // to its defaults.
      keys(x, {"Down", "Down", "Right"}, 500);
      expect_picture(x, dir, "binds-x-second");
      keys(x, {"Return"}, 300);
      xdrive_hold(x, "j", 300);
      EXPECT_TRUE(wait_setting(ini, "bind_x", "key:v, key:j, pad:default")) << read_text(ini);
      usleep(600000);  // the capture closes 350 ms after the key
      keys(x, {"Delete"}, 300);
      for (int i = 0; i < 200 && has_key_prefix(ini, "bind_"); i++) usleep(50000);
      EXPECT_FALSE(has_key_prefix(ini, "bind_")) << read_text(ini);
      // Space belongs to A: the cell takes it and the page says so.
      keys(x, {"Return"}, 300);
      xdrive_hold(x, "space", 300);
      expect_picture(x, dir, "binds-taken");
      EXPECT_TRUE(wait_setting(ini, "bind_a", "key:enter, key:e, pad:default")) << read_text(ini);
      keys(x, {"Escape"}, 300);
    }
    ASSERT_NO_FATAL_FAILURE(ended(found));
    const ChildResult &r = out;
    EXPECT_NE(r.output.find("menu: bind_X = (default)"), std::string::npos) << r.output;
    const std::map<std::string, std::string> want = {{"bind_a", "key:enter, key:e, pad:default"},
                                                     {"bind_x", "key:v, key:space, pad:default"},
                                                     {"button_icons", "playstation"}};
    EXPECT_EQ(ini_keys(ini), want) << read_text(ini);
  });
}

}  // namespace
