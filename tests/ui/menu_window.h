// What the tests of the menu in a real window share: the title's run settings, a private copy of
// the title (the menu saves into the game folder's kzv.ini), waits on the window's pictures and
// the settings file's keys.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/plat_types.h"
#include "tests/platform/sys_test_util.h"
#include "tests/ui/file_writes.h"
#include "tests/ui/xdrive/xdrive.h"

// The settings of a windowed run of the shot title in game folder game, profile in dir.
inline std::vector<std::string> title_env(const std::string &game, const std::string &dir) {
  return {"KZV_GAME_DIR=" + game, "KZV_PROFILE_DIR=" + dir, "KZV_NO_LAUNCHER=1", "KZV_GPU=vulkan",
          "KZV_VK_VALIDATION=1",  "KZV_MENU_LANG=en",       "SDL_VIDEO_DRIVER=x11", "KZV_MENU_THEME=forgehall"};
}

// A copy of the shot title in the test's folder, without settings: what the menu saves there
// must not reach the title the other tests run.
// Other tests run the title at the same time and may replace files of it while it is copied: a
// file that goes away on the way is left out.
inline std::string own_title(const std::string &dir) {
  namespace fs = std::filesystem;
  const fs::path from = KZV_TITLE_SHOT_DIR;
  const fs::path game = dir + "/game";
  std::error_code ec;
  fs::remove_all(game, ec);
  fs::create_directories(game);
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path to = game / fs::relative(it->path(), from);
    if (it->is_directory(ec)) {
      fs::create_directories(to, ec);
    } else if (it->path().filename() != "kzv.ini") {
      std::error_code gone;
      fs::copy_file(it->path(), to, gone);
    }
  }
  return game.string();
}

// How long a test waits for the program's window to appear: a bound for a start that never
// shows one, not a speed check (under the thread checker on a loaded machine a start took over
// 10 s).
inline constexpr int kWindowWaitMs = 45000;

// How long a windowed run lasts: the thread checker slows the game to a few frames a second.
inline const char *run_seconds(const char *plain, const char *tsan) {
#if defined(__has_feature) && __has_feature(thread_sanitizer)
  (void)plain;
  return tsan;
#else
  (void)tsan;
  return plain;
#endif
}

inline bool window_skip_reason(std::string *why) {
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

inline bool all_black(const std::vector<u8> &px) {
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

// Waits for the title's first picture (left in *before), presses F1 and waits for the menu over it.
inline void open_menu(XDrive *x, std::vector<u8> *before) {
  std::vector<u8> open;
  EXPECT_TRUE(wait_picture(x, [](const std::vector<u8> &px) { return !all_black(px); }, before));
  EXPECT_TRUE(xdrive_key(x, "F1"));
  EXPECT_TRUE(wait_picture(x, [&](const std::vector<u8> &px) { return px != *before; }, &open));
}

// The key = value lines of a settings file (comments and section heads left out).
inline std::map<std::string, std::string> ini_keys(const std::string &path) {
  std::map<std::string, std::string> keys;
  std::ifstream in(path);
  std::string line;
  auto trim = [](std::string s) {
    const size_t a = s.find_first_not_of(" \t\r\xEF\xBB\xBF");
    const size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  };
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    keys[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return keys;
}
