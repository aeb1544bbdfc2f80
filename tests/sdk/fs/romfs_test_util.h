// A game folder per test: a loose romfs folder, overlay folders with their manifests, and the
// game data state built from them afresh.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "sdk/fs/fs.h"
#include "sdk/fs/romfs.h"
#include "sdk/fs/romfs_int.h"
#include "tests/platform/sys_test_util.h"
#include "tests/support/child.h"
#include "tests/title/romfs/romfs_writer.h"

namespace romfs_test {

using romfsw::Bytes;

inline Bytes B(const std::string &s) { return romfsw::text_bytes(s); }

// One overlay file: its RomFS name and bytes.
using OverlayFiles = std::vector<std::pair<std::string, Bytes>>;

class RomfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char &c : name)
      if (c == '/') c = '_';  // parameterised tests
    dir = test_dir("romfs." + name);
    romfs_path = dir + "/romfs";
    cfg_set_dmi_dir((dir + "/no-dmi").c_str());
    cfg_load((dir + "/none.ini").c_str());
    for (const char *k : {"KZV_MODS", "KZV_ROMFS_PATCHES", "KZV_ROMFS_MODS", "KZV_RESOLUTION", "KZV_UPSCALER",
                          "KZV_DLSS_QUALITY", "KZV_DETAIL_DISTANCE", "KZV_PICTURE_FIT", "KZV_TRACE",
                          "KZV_DEVICE_PROFILE", "SteamDeck"})
      env.set(k, nullptr);
    romfs_test_reset();
    saved_romfs = rt_config()->romfs;
    rt_config()->romfs = romfs_path.c_str();
    romfs_test_game_dir = dir.c_str();
    romfs_hook_text_language = [] { return (const char *)nullptr; };
    romfs_hook_handheld = [] { return 0; };
    romfs_hook_window_shape = [](int *, int *) { return 0; };
  }
  void TearDown() override {
    romfs_test_reset();
    rt_config()->romfs = saved_romfs;
    romfs_test_game_dir = nullptr;
    cfg_set_dmi_dir(nullptr);
  }

  // A game file (kept so that overlays can name its digest).
  void game(const std::string &rel, const Bytes &b) {
    ASSERT_TRUE(romfsw::write_file(romfs_path + "/" + rel, b)) << rel;
    files[rel] = b;
  }
  // An overlay folder under the game folder: its files and a manifest naming each, replacing the
  // game file of the same name when there is one.
  std::string overlay(const std::string &folder, const OverlayFiles &of, const std::string &extra = "") {
    std::string root = dir + "/" + folder, manifest = "# overlay " + folder + "\n";
    for (auto &[name, bytes] : of) {
      EXPECT_TRUE(romfsw::write_file(root + "/" + name, bytes));
      auto it = files.find(name);
      manifest += romfsw::manifest_line(name, bytes, it == files.end() ? nullptr : &it->second);
    }
    write_text(root + "/manifest.tsv", manifest + extra);
    return root;
  }
  std::string mod(const std::string &name, const OverlayFiles &of) { return overlay("mods/" + name + "/romfs", of); }

  // fs_init with its log.
  std::string build() {
    testing::internal::CaptureStderr();
    fs_init();
    return testing::internal::GetCapturedStderr();
  }

  // The bytes a game path reads through the mount ("" and a failure when it does not open).
  std::string read_all(const std::string &rel) {
    u64 h = 0;
    u32 rc = romfs_open(&h, ("rom:/" + rel).c_str(), 1);
    EXPECT_EQ(rc, 0u) << rel;
    if (rc) return "";
    i64 size = -1;
    EXPECT_EQ(romfs_size(&size, h), 0u);
    std::string out((size_t)size, '\0');
    u64 got = 0;
    EXPECT_EQ(romfs_read(&got, h, 0, out.data(), out.size()), 0u);
    EXPECT_EQ(got, (u64)size);
    romfs_close(h);
    return out;
  }

  std::string dir, romfs_path;
  std::map<std::string, Bytes> files;
  EnvGuard env;
  const char *saved_romfs = nullptr;
};

inline bool has(const std::string &log, const std::string &text) { return log.find(text) != std::string::npos; }

}  // namespace romfs_test
