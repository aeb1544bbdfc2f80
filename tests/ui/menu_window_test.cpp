// The menu over a running title in a real window: the test hook's walk photographs every tab,
// and keys sent to the window open the menu and cycle the overlay; the pictures are compared
// with the references in tests/ui/ref.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child.h"
#include "tests/support/png_check.h"
#include "tests/ui/ref/ref_compare.h"
#include "tests/ui/menu_window.h"
#include "tests/ui/xdrive/xdrive.h"

namespace {

TEST(MenuWindow, TestWalkShowsEveryTab) {
  std::string why;
  if (window_skip_reason(&why)) GTEST_SKIP() << why;
  const std::string dir = test_dir("menu_window_walk");
  // The walk changes no setting: the shared title will do.
  std::vector<std::string> env = title_env(KZV_TITLE_SHOT_DIR, dir);
  // Few frames a page: the software driver on a busy machine may draw only a few a second.
  env.push_back("KZV_MENU_TEST=3:2");
  env.push_back("KZV_MENU_TEST_DIR=" + dir);
  const ChildResult r = run_kzv({"--seconds", run_seconds("20", "75")}, env);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("menu: test hook: open at frame 3, 2 frames per page, 0 settings changes"),
            std::string::npos)
      << r.output;
  for (int page = 0; page < 9; page++) {
    const u64 frame = 3 + 2 * (u64)(page + 1);
    const std::string shot = dir + "/menu-test-" + std::to_string(frame) + "-" + std::to_string(page) + ".png";
    const PngDecoded png = png_decode(shot, 4);
    ASSERT_FALSE(png.px.empty()) << shot << "\n" << r.output;
    const RefVerdict v = ref_compare("walk-" + std::to_string(page), png.px, png.w, png.h, dir);
    EXPECT_TRUE(v.ok) << "page " << page << ": " << v.why;
  }
}

TEST(MenuWindow, KeysOpenTheMenuAndCycleTheOverlay) {
  std::string why;
  if (window_skip_reason(&why)) GTEST_SKIP() << why;
  XDrive *x = xdrive_open();
  if (!x) GTEST_SKIP() << "the X server has no XTest";
  const std::string dir = test_dir("menu_window_keys");
  const std::string game = own_title(dir);
  FileWrites writes(game, "kzv.ini");
  ASSERT_TRUE(writes.ok());
  ChildResult r;
  std::thread run([&] { r = run_kzv({"--seconds", run_seconds("25", "75")}, title_env(game, dir)); });
  const bool found = xdrive_find(x, "Torvale", kWindowWaitMs);
  std::string grabbed;
  int saves = -1;
  if (found) {
    // The title's picture first, then the menu over it: each waited for by its pixels.
    std::vector<u8> before;
    open_menu(x, &before);
    usleep(500000);
    grabbed = dir + "/open.png";
    EXPECT_TRUE(xdrive_grab_png(x, grabbed));
    xdrive_key(x, "Escape");
    // Each step of the overlay is saved at the next present: wait for each save before the
    // next step, so that three steps are three saves whatever the frame rate.
    for (int i = 0; i < 3; i++) {
      xdrive_key(x, "F10");
      for (int t = 0; t < 200 && writes.count() < i + 1; t++) usleep(50000);
    }
    saves = writes.count();
  }
  run.join();
  xdrive_close(x);
  ASSERT_TRUE(found) << r.output;
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("menu: open"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("menu: closed"), std::string::npos) << r.output;
  // F10 three times: fps, full, then off again, each written to the game folder's settings.
  EXPECT_EQ(saves, 3);
  EXPECT_EQ(writes.count(), 3) << "no write after the last step";
  EXPECT_EQ(ini_keys(game + "/kzv.ini")["perf_overlay"], "off");
  const PngDecoded png = png_decode(grabbed, 4);
  ASSERT_FALSE(png.px.empty());
  const RefVerdict v = ref_compare("keys-open", png.px, png.w, png.h, dir);
  EXPECT_TRUE(v.ok) << v.why;
}

}  // namespace
