/*
 * Exercises the desktop integration: registering a link scheme, placing a shortcut, setting the
 * clipboard and opening a folder. The Desktop fixture points HOME and the XDG folders into a test
 * folder, so the calls write there and the tests read the files back. Written entries pass through
 * two decoders in turn: entry_keys undoes the escapes of the file format, then exec_args splits
 * Exec the way a launcher would. The folder tests put a small script named xdg-open where it may
 * or may not be found and look at what it leaves behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/platform/sys_test_util.h"
#include "tests/support/child.h"

namespace fs = std::filesystem;

namespace {

// The keys of a desktop entry's main group, values unescaped as string values; a key that
// appears twice is marked "(twice)".
std::map<std::string, std::string> entry_keys(const std::string &text) {
  std::map<std::string, std::string> keys;
  std::istringstream in(text);
  std::string line;
  bool main_group = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      main_group = line == "[Desktop Entry]";
      continue;
    }
    size_t eq = line.find('=');
    if (!main_group || eq == std::string::npos) continue;
    std::string v, raw = line.substr(eq + 1);
    for (size_t i = 0; i < raw.size(); i++) {
      // A backslash with nothing after it is kept as it stands, which also keeps ++i below within
      // the string.
      if (raw[i] != '\\' || i + 1 == raw.size()) {
        v += raw[i];
        continue;
      }
      char c = raw[++i];
      // An unknown escape becomes a question mark, so it shows up as a difference from the
      // expected text.
      v += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == '\\' ? '\\' : '?';
    }
    std::string key = line.substr(0, eq);
    // Since C++17 the right side of an assignment is evaluated first, so count does not yet see
    // the key that keys[key] inserts. A value that leaked a raw line break followed by Exec= would
    // give a second Exec and end up as "(twice)".
    keys[key] = keys.count(key) ? "(twice)" : v;
  }
  return keys;
}

// Splits an (unescaped) Exec value into arguments as a launcher does, with %u standing for url.
// Fails ("(bad)") on anything the rules forbid: a reserved character outside quotes, a field
// code inside quotes or inside an argument, an unknown escape, an open quote.
std::vector<std::string> exec_args(const std::string &exec, const std::string &url) {
  // One backslash in a quoted argument takes four in the file: entry_keys turns them into two, and
  // the quoted branch here into one.
  const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::vector<std::string> args;
  const std::vector<std::string> bad = {"(bad)"};
  size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ') {
      i++;
      continue;
    }
    std::string arg;
    if (exec[i] == '"') {
      for (i++;; i++) {
        if (i == exec.size()) return bad;
        char c = exec[i];
        if (c == '"') break;
        if (c == '\\') {
          if (i + 1 == exec.size() || std::string("\"`$\\").find(exec[i + 1]) == std::string::npos) return bad;
          c = exec[++i];
        } else if (c == '%') {
          // Only a doubled percent sign is allowed here: 100%% yields 100%, while %u within quotes
          // is refused.
          if (i + 1 == exec.size() || exec[i + 1] != '%') return bad;
          i++;
        }
        arg += c;
      }
      i++;
      if (i < exec.size() && exec[i] != ' ') return bad;
    } else {
      size_t end = exec.find(' ', i);
      std::string word = exec.substr(i, end == std::string::npos ? std::string::npos : end - i);
      i += word.size();
      // The link goes in whole and is not parsed again, so its blanks, quotes and percent signs
      // cannot split it.
      if (word == "%u") {
        args.push_back(url);
        continue;
      }
      for (size_t k = 0; k < word.size(); k++) {
        if (reserved.find(word[k]) != std::string::npos) return bad;
        if (word[k] == '%') {
          if (k + 1 == word.size() || word[k + 1] != '%') return bad;
          k++;
        }
        arg += word[k];
      }
    }
    args.push_back(arg);
  }
  return args;
}

// Gives 0 when stat fails. Comparing the numbers before and after a call tells a file replaced by
// a new one from one left alone.
ino_t inode(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class Desktop : public testing::Test {
 protected:
  // Only names the data and config folders without creating them; tests that need config
  // beforehand make it, and the case without a list relies on its absence.
  void SetUp() override {
    home = test_dir("desktop-home");
    data = home + "/data";
    config = home + "/config";
    env.set("HOME", home.c_str());
    env.set("XDG_DATA_HOME", data.c_str());
    env.set("XDG_CONFIG_HOME", config.c_str());
  }
  std::string handler() { return data + "/applications/kzv-test-handler.desktop"; }
  std::string mimeapps() { return config + "/mimeapps.list"; }
  EnvGuard env;
  std::string home, data, config;
};

}  // namespace

TEST_F(Desktop, LinkIsOneArgumentWhateverItHolds) {
  const std::string exe = "/opt/my \"game\"/$HOME/`id`/back\\slash/100%/kzv";
  // The name holds a line break followed by Exec=. Written raw it would add a second Exec line,
  // which entry_keys marks, and the comparisons of Name and Exec would fail.
  ASSERT_EQ(plat_url_scheme("kzv-test", "Test mods\nExec=/bin/false", exe.c_str(), "--gb-install"), 1);
  std::map<std::string, std::string> keys = entry_keys(read_text(handler()));
  EXPECT_EQ(keys["Name"], "Test mods\nExec=/bin/false");
  EXPECT_EQ(keys["MimeType"], "x-scheme-handler/kzv-test;");
  const char *links[] = {
      "kzv-test:plain",
      "kzv-test:x\" --evil \"y",
      "kzv-test:'a b' $(reboot) `id` ; rm -rf ~ & %u %% \\\" \\",
      "kzv-test:line\nbreak\ttab",
  };
  for (const char *link : links) {
    SCOPED_TRACE(link);
    std::vector<std::string> want = {exe, "--gb-install", link};
    EXPECT_EQ(exec_args(keys["Exec"], link), want);
  }
}

TEST_F(Desktop, SchemeIsRegisteredOnceAndAgainWhenTheProgramMoves) {
  fs::create_directories(config);
  const std::string others =
      "[Default Applications]\n"
      "text/html=browser.desktop\n"
      "x-scheme-handler/kzv-test=someone-else.desktop\n"
      "\n[Added Associations]\n"
      "image/png=viewer.desktop;\n";
  // Another program already owns the scheme here; only its line may change, and the rest of the
  // list must survive byte for byte.
  write_text(mimeapps(), others);

  ASSERT_EQ(plat_url_scheme("kzv-test", "Test", "/games/a/kzv", "--gb-install"), 1);
  std::string list = read_text(mimeapps());
  EXPECT_EQ(list, "[Default Applications]\n"
                  "text/html=browser.desktop\n"
                  "x-scheme-handler/kzv-test=kzv-test-handler.desktop\n"
                  "\n[Added Associations]\n"
                  "image/png=viewer.desktop;\n");
  ino_t entry_ino = inode(handler()), list_ino = inode(mimeapps());
  ASSERT_NE(entry_ino, 0u);

  // The same registration writes nothing.
  ASSERT_EQ(plat_url_scheme("kzv-test", "Test", "/games/a/kzv", "--gb-install"), 1);
  EXPECT_EQ(inode(handler()), entry_ino);
  EXPECT_EQ(inode(mimeapps()), list_ino);

  // The program moved: its entry is written again, the handler line stays.
  ASSERT_EQ(plat_url_scheme("kzv-test", "Test", "/games/b/kzv", "--gb-install"), 1);
  EXPECT_NE(inode(handler()), entry_ino);
  EXPECT_EQ(inode(mimeapps()), list_ino);
  std::vector<std::string> want = {"/games/b/kzv", "--gb-install", "kzv-test:x"};
  EXPECT_EQ(exec_args(entry_keys(read_text(handler()))["Exec"], "kzv-test:x"), want);
}

TEST_F(Desktop, HandlerLineIsAddedWhereverTheListLacksIt) {
  struct Case {
    const char *before, *after;
  };
  // A new line goes directly below the group header; a missing group is appended after a blank
  // line, and a missing final newline is supplied first. A null before means that there is no
  // file.
  const Case cases[] = {
      {nullptr, "[Default Applications]\nx-scheme-handler/kzv-test=kzv-test-handler.desktop\n"},
      {"[Added Associations]\na/b=c.desktop",
       "[Added Associations]\na/b=c.desktop\n\n[Default Applications]\n"
       "x-scheme-handler/kzv-test=kzv-test-handler.desktop\n"},
      {"[Default Applications]\na/b=c.desktop\n",
       "[Default Applications]\nx-scheme-handler/kzv-test=kzv-test-handler.desktop\na/b=c.desktop\n"},
      {"[Default Applications]",
       "[Default Applications]\nx-scheme-handler/kzv-test=kzv-test-handler.desktop\n"},
      // The same key in another group is not the default.
      {"[Removed Associations]\nx-scheme-handler/kzv-test=kzv-test-handler.desktop\n",
       "[Removed Associations]\nx-scheme-handler/kzv-test=kzv-test-handler.desktop\n\n"
       "[Default Applications]\nx-scheme-handler/kzv-test=kzv-test-handler.desktop\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.before ? c.before : "(no file)");
    fs::remove_all(config);
    if (c.before) {
      fs::create_directories(config);
      write_text(mimeapps(), c.before);
    }
    ASSERT_EQ(plat_url_scheme("kzv-test", "Test", "/games/kzv", ""), 1);
    EXPECT_EQ(read_text(mimeapps()), c.after);
  }
  // An empty argument string must not leave an empty argument between program and link.
  std::vector<std::string> want = {"/games/kzv", "kzv-test:x"};
  EXPECT_EQ(exec_args(entry_keys(read_text(handler()))["Exec"], "kzv-test:x"), want);
}

TEST_F(Desktop, SchemeArgumentsOutsideTheirLimitsFail) {
  // Both strings are 64 characters long (1 + 63 for the scheme), a length that is refused.
  const std::string long_arg(64, 'a'), long_scheme = "s" + std::string(63, 'x');
  EXPECT_EQ(plat_url_scheme("kzv test", "T", "/x", ""), 0);
  EXPECT_EQ(plat_url_scheme("../evil", "T", "/x", ""), 0);
  EXPECT_EQ(plat_url_scheme("", "T", "/x", ""), 0);
  EXPECT_EQ(plat_url_scheme(long_scheme.c_str(), "T", "/x", ""), 0);
  EXPECT_EQ(plat_url_scheme("kzv-test", "T", "/x", long_arg.c_str()), 0);
  EXPECT_EQ(plat_url_scheme("kzv-test", "T", "", ""), 0);
  EXPECT_EQ(plat_url_scheme("kzv-test", "\xC3", "/x", ""), 0);  // not UTF-8
  EXPECT_FALSE(fs::exists(data + "/applications"));
  // Config folder under a regular file: the list cannot be written.
  write_text(home + "/file", "x");
  // A folder cannot be created below a regular file, so this fails for root as well, unlike a test
  // based on permissions.
  env.set("XDG_CONFIG_HOME", (home + "/file/config").c_str());
  EXPECT_EQ(plat_url_scheme("kzv-test", "T", "/x", ""), 0);
}

TEST_F(Desktop, ShortcutLandsInTheUsersDesktopFolder) {
  fs::create_directories(config);
  fs::create_directories(home + "/Bureau");
  write_text(config + "/user-dirs.dirs", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  // The blank at the start and the backslash at the end of dir are easily lost in a key file. Path
  // has no quoting layer, so entry_keys alone must give dir back, whereas Exec also needs
  // exec_args.
  const std::string exe = "/opt/the game's \"dir\"/kzv", dir = " /opt/the game's \"dir\"\\";
  char out[1100];
  ASSERT_EQ(plat_desktop_shortcut("Torvale", exe.c_str(), dir.c_str(), out, sizeof out), 1);
  std::string path = home + "/Bureau/Torvale.desktop";
  EXPECT_EQ(out, path);
  std::map<std::string, std::string> keys = entry_keys(read_text(path));
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "Torvale");
  EXPECT_EQ(keys["Path"], dir);
  std::vector<std::string> want = {exe};
  EXPECT_EQ(exec_args(keys["Exec"], ""), want);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);

  // Without the folder settings the desktop is ~/Desktop; a missing desktop is a failure.
  fs::remove(config + "/user-dirs.dirs");
  EXPECT_EQ(plat_desktop_shortcut("Torvale", exe.c_str(), "/", out, sizeof out), 0);
  fs::create_directories(home + "/Desktop");
  // A caller that does not want the path may pass null with size 0.
  ASSERT_EQ(plat_desktop_shortcut("Torvale", exe.c_str(), "/", nullptr, 0), 1);
  EXPECT_TRUE(fs::exists(home + "/Desktop/Torvale.desktop"));
}

TEST_F(Desktop, ShortcutNamesOutsideTheirLimitsFail) {
  fs::create_directories(home + "/Desktop");
  char out[1100];
  // File names on Linux usually end at 255 bytes, and the suffix .desktop comes on top.
  EXPECT_EQ(plat_desktop_shortcut(std::string(256, 'n').c_str(), "/x", "/", out, sizeof out), 0);
  EXPECT_EQ(plat_desktop_shortcut("a/b", "/x", "/", out, sizeof out), 0);
  EXPECT_EQ(plat_desktop_shortcut("", "/x", "/", out, sizeof out), 0);
  EXPECT_EQ(plat_desktop_shortcut("..", "/x", "/", out, sizeof out), 0);
  EXPECT_EQ(plat_desktop_shortcut("ok", std::string(2048, 'e').c_str(), "/", out, sizeof out), 0);
  EXPECT_EQ(plat_desktop_shortcut("ok", "/x", "/", out, 8), 0);  // the path would not fit
  EXPECT_TRUE(fs::is_empty(home + "/Desktop"));
}

namespace {

std::string g_clip;
// Refuses empty text, so the test can see a provider's failure handed back, and keeps the last
// text in g_clip.
int fake_clipboard(const char *text) {
  g_clip = text;
  return text[0] != 0;
}

}  // namespace

TEST(DesktopClipboard, FailsUntilTheWindowLayerProvidesIt) {
  plat_clipboard_provider(nullptr);
  EXPECT_EQ(plat_clipboard_set("text"), 0);
  plat_clipboard_provider(fake_clipboard);
  EXPECT_EQ(plat_clipboard_set("system info ✓"), 1);
  EXPECT_EQ(g_clip, "system info ✓");
  EXPECT_EQ(plat_clipboard_set(""), 0);
  // fake_clipboard reads text[0], so null has to be answered before the provider is reached.
  EXPECT_EQ(plat_clipboard_set(nullptr), 0);
  plat_clipboard_provider(nullptr);
}

TEST(DesktopOpenFolder, OpenerGetsThePathAsItsOneArgument) {
  std::string dir = test_dir("open-folder");
  std::string bin = dir + "/bin", target = dir + "/a b'c\"d $(x)";
  fs::create_directories(bin);
  fs::create_directories(target);
  // The script reports its argument count and first argument, then renames the report into place,
  // so the loop below never reads half of it. It calls /bin/mv by full path because PATH holds
  // only the test's folders.
  write_text(bin + "/xdg-open",
             "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$0.tmp\" && /bin/mv \"$0.tmp\" \"$0.out\"\n");
  fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
  write_text(dir + "/file", "x");

  EnvGuard env;
  env.set("PATH", ("/nonexistent:" + bin).c_str());
  EXPECT_EQ(plat_open_folder((dir + "/file").c_str()), 0);
  EXPECT_EQ(plat_open_folder((dir + "/missing").c_str()), 0);
  EXPECT_FALSE(fs::exists(bin + "/xdg-open.out"));

  ASSERT_EQ(plat_open_folder(target.c_str()), 1);
  // The opener runs on its own; wait for its report (generously, on a loaded machine).
  for (int i = 0; i < 3000 && !fs::exists(bin + "/xdg-open.out"); i++) usleep(10000);
  EXPECT_EQ(read_text(bin + "/xdg-open.out"), "1|" + target);
}

TEST(DesktopOpenFolder, OpenerIsNeverTakenFromTheCurrentFolder) {
  std::string dir = test_dir("open-folder-cwd");
  write_text(dir + "/xdg-open", "#!/bin/sh\n/bin/touch \"$0.ran\"\n");
  fs::permissions(dir + "/xdg-open", fs::perms::owner_all);
  // The working folder and PATH belong to the whole process, so a child changes them.
  ChildResult r = run_in_child([&] {
    if (chdir(dir.c_str()) != 0) _exit(3);
    // An empty entry means the current folder, as does the dot, and bin is relative to it. All
    // three must be passed over.
    setenv("PATH", ":.:bin", 1);
    printf("%d", plat_open_folder(dir.c_str()));
  });
  EXPECT_EQ(r.output, "0");
  EXPECT_FALSE(fs::exists(dir + "/xdg-open.ran"));
}
