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
#include "tests/ui/xdrive/xdrive.h"

namespace {

std::vector<std::string> title_env(const std::string &dir) {
  return {"KZV_GAME_DIR=" KZV_TITLE_SHOT_DIR, "KZV_PROFILE_DIR=" + dir, "KZV_NO_LAUNCHER=1", "KZV_GPU=vulkan",
          "KZV_VK_VALIDATION=1",            "KZV_MENU_LANG=en",       "SDL_VIDEO_DRIVER=x11", "KZV_MENU_THEME=forgehall"};
}

// How long a windowed run lasts: the thread checker slows the game to a few frames a second,
// and the walk needs its 21 frames inside the run.
const char *run_seconds(const char *plain) {
#if defined(__has_feature) && __has_feature(thread_sanitizer)
  (void)plain;
  return "75";
#else
  return plain;
#endif
}

bool skip_reason(std::string *why) {
#if defined(__has_feature) && __has_feature(address_sanitizer)
  *why = "the program cannot reserve guest memory under the address sanitizer";
  return true;
#endif
  if (!getenv("DISPLAY")) {
    *why = "no display";
    return true;
  }
  return false;
}

TEST(MenuWindow, TestWalkShowsEveryTab) {
  std::string why;
  if (skip_reason(&why)) GTEST_SKIP() << why;
  const std::string dir = test_dir("menu_window_walk");
  std::vector<std::string> env = title_env(dir);
  // Few frames a page: the software driver on a busy machine may draw only a few a second.
  env.push_back("KZV_MENU_TEST=3:2");
  env.push_back("KZV_MENU_TEST_DIR=" + dir);
  const ChildResult r = run_kzv({"--seconds", run_seconds("20")}, env);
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

bool all_black(const std::vector<u8> &px) {
  for (size_t i = 0; i < px.size(); i += 4)
    if (px[i] | px[i + 1] | px[i + 2]) return false;
  return true;
}

// Grabs the window until the picture passes (at most 10 s).
template <typename F>
bool wait_picture(XDrive *x, F pass, std::vector<u8> *out) {
  for (int i = 0; i < 100; i++) {
    int w = 0, h = 0;
    *out = xdrive_grab(x, &w, &h);
    if (!out->empty() && pass(*out)) return true;
    usleep(100000);
  }
  return false;
}

TEST(MenuWindow, KeysOpenTheMenuAndCycleTheOverlay) {
  std::string why;
  if (skip_reason(&why)) GTEST_SKIP() << why;
  XDrive *x = xdrive_open();
  if (!x) GTEST_SKIP() << "the X server has no XTest";
  const std::string dir = test_dir("menu_window_keys");
  ChildResult r;
  std::thread run([&] { r = run_kzv({"--seconds", "25"}, title_env(dir)); });
  const bool found = xdrive_find(x, "Torvale", 10000);
  std::string grabbed;
  if (found) {
    // The title's picture first, then the menu over it: each waited for by its pixels.
    std::vector<u8> before;
    EXPECT_TRUE(wait_picture(x, [](const std::vector<u8> &px) { return !all_black(px); }, &before));
    EXPECT_TRUE(xdrive_key(x, "F1"));
    std::vector<u8> after;
    EXPECT_TRUE(wait_picture(x, [&](const std::vector<u8> &px) { return px != before; }, &after));
    usleep(500000);
    grabbed = dir + "/open.png";
    EXPECT_TRUE(xdrive_grab_png(x, grabbed));
    xdrive_key(x, "Escape");
    for (int i = 0; i < 3; i++) {
      xdrive_key(x, "F10");
      usleep(300000);
    }
  }
  run.join();
  xdrive_close(x);
  ASSERT_TRUE(found) << r.output;
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("menu: open"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("menu: closed"), std::string::npos) << r.output;
  const PngDecoded png = png_decode(grabbed, 4);
  ASSERT_FALSE(png.px.empty());
  const RefVerdict v = ref_compare("keys-open", png.px, png.w, png.h, dir);
  EXPECT_TRUE(v.ok) << v.why;
}

}  // namespace
