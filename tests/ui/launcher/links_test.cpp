// One-click links (the table of the ones taken and refused, with their log lines), the scheme's
// registration written once, and the desktop shortcut under a home of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "tests/platform/sys_test_util.h"
#include "tests/support/child.h"
#include "tests/support/logged.h"
#include "ui/launcher/launcher.h"
#include "ui/launcher/launcher_links.h"
#include "ui/launcher/mods_browse.h"

namespace {

struct LinkCase {
  const char *link;
  int mod, file;  // 0 and 0: refused
};

class Links : public ::testing::TestWithParam<LinkCase> {};

TEST_P(Links, TakenOrIgnoredWithItsLine) {
  const LinkCase &k = GetParam();
  // Puts the page in a known state first: a refused link is expected to leave 0 and 0, and a link
  // taken in an earlier case must not be read as this one's.
  mods_browse_open(0, 0);
  const std::string log = test_logged([&] { launcher_gb_install(k.link); });
  // Starting at -1 makes a refused case fail too if mods_browse_pending writes nothing.
  int mod = -1, file = -1;
  mods_browse_pending(&mod, &file);
  EXPECT_EQ(mod, k.mod);
  EXPECT_EQ(file, k.file);
  if (k.mod) {
    EXPECT_EQ(log, "[host] launcher: GameBanana 1-Click: mod " + std::to_string(k.mod) + ", file " + std::to_string(k.file) + "\n");
    EXPECT_TRUE(launcher_gb_open());
  } else {
    // The log line quotes at most the first 200 characters of the link, so a longer one is
    // expected cut.
    EXPECT_EQ(log, "[host] launcher: not a GameBanana 1-Click link, ignored: " + std::string(k.link).substr(0, 200) + "\n");
  }
}

// The rows keep only a pointer, so this string has to outlive the tests. It is 346 characters
// long: the log line shows the 46 of the link's start and 154 of the z's.
const std::string kLong = "kzv-doduzo:https://gamebanana.com/mmdl/1,Mod,2" + std::string(300, 'z');

// A link names the file first and the mod second, the reverse of the fields here: 1234567 is the
// file and 89012 the mod. Most refused rows break one rule each, such as a zero, missing or
// negative number, text after the last number, other letter case, or a number too large for an
// int. The gamebanana.com.example row shows that the host must match as a whole, not just at its
// start.
INSTANTIATE_TEST_SUITE_P(
    Table, Links,
    ::testing::Values(LinkCase{"kzv-doduzo:https://gamebanana.com/mmdl/1234567,Mod,89012", 89012, 1234567},
                      LinkCase{"https://gamebanana.com/mmdl/1234567,Mod,89012", 89012, 1234567},
                      LinkCase{"kzv-doduzo:https://gamebanana.com/mmdl/0,Mod,89012", 0, 0},
                      LinkCase{"kzv-doduzo:https://gamebanana.com/mmdl/12,Mod,0", 0, 0},
                      LinkCase{"kzv-doduzo:https://gamebanana.com/mmdl/12,Mod,5 ", 0, 0},
                      LinkCase{"kzv-doduzo:https://gamebanana.com/mmdl/12,Mod,5/x", 0, 0},
                      LinkCase{"kzv-doduzo:https://gamebanana.com/mmdl/12,Mod,", 0, 0},
                      LinkCase{"kzv-doduzo:https://gamebanana.com/mmdl/,Mod,5", 0, 0},
                      LinkCase{"kzv-doduzo:https://gamebanana.com/mmdl/-3,Mod,5", 0, 0},
                      LinkCase{"kzv-doduzo:https://gamebanana.com/mmdl/3,mod,5", 0, 0},
                      LinkCase{"kzv-doduzo:https://gamebanana.com/mmdl/99999999999,Mod,5", 0, 0},
                      LinkCase{"kzv-doduzo:http://gamebanana.com/mmdl/3,Mod,5", 0, 0},
                      LinkCase{"kzv-doduzo:https://gamebanana.com.example/mmdl/3,Mod,5", 0, 0},
                      LinkCase{"kzv-doduzo:https://evil.example/mmdl/3,Mod,5", 0, 0},
                      LinkCase{"KZV-DODUZO:https://gamebanana.com/mmdl/3,Mod,5", 0, 0},
                      LinkCase{"", 0, 0}, LinkCase{kLong.c_str(), 0, 0}));

class LinkHome : public ::testing::Test {
 protected:
  void SetUp() override {
    home = test_dir("launcher_links_home");
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    // The home and both XDG folders lie in the test's own folder, so registering and making
    // shortcuts leaves the real user's desktop files alone.
    env.set("HOME", home.c_str());
    env.set("XDG_DATA_HOME", (home + "/data").c_str());
    env.set("XDG_CONFIG_HOME", (home + "/config").c_str());
    // Both tests look for this path in the written entries, as the program to start.
    env.set("APPIMAGE", "/opt/Torvale.AppImage");
  }
  EnvGuard env;
  std::string home;
};

struct timespec mtime_of(const std::string &path) {
  // Zeroed first, so a failed stat gives a fixed time along with the failed check.
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

// The second registration with the same program changes nothing: no file is written again.
TEST_F(LinkHome, SchemeRegisteredOnce) {
  ASSERT_TRUE(launcher_register_scheme());
  const std::string mime = home + "/config/mimeapps.list";
  const std::string text = read_text(mime);
  EXPECT_NE(text.find("x-scheme-handler/kzv-doduzo="), std::string::npos) << text;
  std::string entry;
  // The test does not depend on the entry's file name: it takes whatever file the registration put
  // in the folder.
  for (const auto &e : std::filesystem::directory_iterator(home + "/data/applications")) entry = e.path().string();
  ASSERT_FALSE(entry.empty());
  EXPECT_NE(read_text(entry).find("/opt/Torvale.AppImage"), std::string::npos) << read_text(entry);
  const struct timespec m0 = mtime_of(mime), e0 = mtime_of(entry);
  // Lets the clock move on, so that a file written again would get a later time. Without the pause
  // a rewrite could fall on the same timestamp and go unnoticed.
  plat_sleep_ms(20);
  ASSERT_TRUE(launcher_register_scheme());
  const struct timespec m1 = mtime_of(mime), e1 = mtime_of(entry);
  EXPECT_TRUE(m0.tv_sec == m1.tv_sec && m0.tv_nsec == m1.tv_nsec);
  EXPECT_TRUE(e0.tv_sec == e1.tv_sec && e0.tv_nsec == e1.tv_nsec);
}

TEST_F(LinkHome, ShortcutOnTheDesktopAndItsNote) {
  char note[1200];
  // SetUp makes only the home folder, so the first attempt has no Desktop to write to and must
  // report failure.
  std::string log = test_logged([&] { EXPECT_FALSE(make_shortcut("/opt", note, sizeof note)); });
  EXPECT_STREQ(note, "Could not make the shortcut") << "no desktop folder";
  EXPECT_EQ(log, "[host] launcher: desktop shortcut failed \n");
  std::filesystem::create_directories(home + "/Desktop");
  log = test_logged([&] { EXPECT_TRUE(make_shortcut("/opt", note, sizeof note)); });
  const std::string path = home + "/Desktop/Torvale.desktop";
  EXPECT_EQ(std::string(note), "Shortcut made: " + path);
  EXPECT_EQ(log, "[host] launcher: desktop shortcut made: " + path + "\n");
  const std::string text = read_text(path);
  EXPECT_NE(text.find("/opt/Torvale.AppImage"), std::string::npos) << text;
  EXPECT_NE(text.find("Path=/opt"), std::string::npos) << text;
}

}  // namespace
