#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/input/script/script_test_util.h"

namespace {

// Loads the file through KZV_INPUT_SCRIPT as the first read does; returns the log lines.
class ScriptFile : public ScriptTest {
 protected:
  std::vector<std::string> load(const std::string &path) {
    cfg_set("KZV_INPUT_SCRIPT", path.c_str());
    BindLog log;
    read_player(1);
    return log.lines;
  }
};

struct FileCase {
  const char *name;
  std::string text;
  int events;
  std::vector<std::string> lines;  // log lines before the summary
};

std::string chars(size_t n, char c) { return std::string(n, c); }

const std::vector<FileCase> &file_cases() {
  static const std::vector<FileCase> cases = {
      {"plain", "10 A\n@5 B 2\np2 TitleWait+1 X\n", 3, {}},
      {"crlf", "10 A\r\n20 LSTICK 1 2\r\n# note\r\n30 B 3\r\n", 3, {}},
      {"no_last_line_end", "10 A\n20 B", 2, {}},
      {"longest_line", "10 A" + chars(251, ' ') + "\n20 B\n", 2, {}},
      {"longest_line_crlf", "10 A" + chars(251, ' ') + "\r\n20 B\n", 2, {}},
      // The rest of a long line would read as a press of its own if it were a line.
      {"long_line", "10 A\n5 B #" + chars(250, 'x') + " 99 Y\n30 X\n", 2,
       {"input: script line 2: longer than 255 characters; dropped"}},
      {"nul_byte", std::string("10 A\n20 B\0 junk\n30 X\n", 21), 2,
       {"input: script line 2: holds a NUL byte; dropped"}},
      {"missing_fields", "10\n@\nTitleWait+\n10 LSTICK\n10 RSTICK 4\n\n", 0,
       {"input: script line 4: LSTICK needs x y [hold]", "input: script line 5: RSTICK needs x y [hold]"}},
      {"huge_numbers", "18446744073709551616 A\n1 A 18446744073709551616\n@99999999999999999 B\n1 LSTICK 1 9999999999\n", 0,
       {"input: script line 1: time 18446744073709551616 does not fit in 64 bits",
        "input: script line 2: hold 18446744073709551616 does not fit in 64 bits",
        "input: script line 3: time 99999999999999999 does not fit in 64 bits",
        "input: script line 4: LSTICK position 1 9999999999 does not fit in 32 bits"}},
      {"bad_prefixes", "p9 1 A\np 1 A\npp1 1 A\nlower+1 A\n_x+1 A\n@-1 A\n+1 A\np1 x+1 A\n", 0, {}},
      {"unknown_names", "1 a\n1 start\n1 lstick 1 1\n", 0,
       {"input: script line 1: unknown button a", "input: script line 2: unknown button start",
        "input: script line 3: unknown button lstick"}},
      {"binary", std::string("\xff\xfe" "1\0 \0A\0\n", 9), 0,
       {"input: script line 1: holds a NUL byte; dropped"}},
  };
  return cases;
}

TEST_F(ScriptFile, DamagedLines) {
  for (const FileCase &c : file_cases()) {
    SCOPED_TRACE(c.name);
    script_test_reset();
    std::string path = file(c.name, c.text);
    std::vector<std::string> want = c.lines;
    want.push_back("input: script " + path + ", " + std::to_string(c.events) + " events");
    EXPECT_EQ(load(path), want);
    EXPECT_EQ(script_test_count(), c.events);
  }
}

// A file damaged on every line shows the first faults and counts the rest.
TEST_F(ScriptFile, ManyFaultsAreCounted) {
  std::string text;
  for (int i = 0; i < 100; i++) text += "1 nope\n";
  text += "5 A\n";
  std::string path = file("faults", text);
  std::vector<std::string> lines = load(path);
  ASSERT_EQ(lines.size(), 34u);
  EXPECT_EQ(lines[31], "input: script line 32: unknown button nope");
  EXPECT_EQ(lines[32], "input: " + path + ": 100 faulty lines dropped, the first 32 shown");
  EXPECT_EQ(lines[33], "input: script " + path + ", 1 events");
  EXPECT_EQ(script_test_count(), 1);
}

// A script that cannot be read leaves no events, and the built-in presses are not used either.
TEST_F(ScriptFile, UnreadableScriptsLeaveNoEvents) {
  cfg_set("KZV_QUICK_RACE", "tt");
  std::string missing = dir + "/missing.txt";
  EXPECT_EQ(load(missing), std::vector<std::string>{"input: cannot open KZV_INPUT_SCRIPT " + missing +
                                                    ": it does not exist"});
  EXPECT_EQ(script_test_count(), 0);
  script_test_reset();
  EXPECT_EQ(load(dir), std::vector<std::string>{"input: cannot open KZV_INPUT_SCRIPT " + dir + ": it is a folder"});
  EXPECT_EQ(script_test_count(), 0);
  script_test_reset();
  std::string empty = file("empty", "");
  EXPECT_EQ(load(empty), std::vector<std::string>{"input: script " + empty + ", 0 events"});
  EXPECT_EQ(script_test_count(), 0);
}

// The script is read once: a later change of the file or the setting is not seen.
TEST_F(ScriptFile, LoadedOnce) {
  std::string path = file("once", "10 A\n");
  load(path);
  file("once", "10 A\n20 B\n");
  EXPECT_TRUE(load(path).empty());
  EXPECT_EQ(script_test_count(), 1);
}

TEST_F(ScriptFile, QuickRace) {
  struct {
    const char *value;
    int events;
    const char *line;
  } rows[] = {
      {"free", 2, "input: KZV_QUICK_RACE=free, 2 presses by phase"},
      {"tt", 10, "input: KZV_QUICK_RACE=tt, 10 presses by phase"},
      {"off", 0, nullptr},
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.value);
    script_test_reset();
    cfg_set("KZV_QUICK_RACE", r.value);
    BindLog log;
    read_player(0);
    EXPECT_EQ(script_test_count(), r.events);
    EXPECT_EQ(log.lines, r.line ? std::vector<std::string>{r.line} : std::vector<std::string>{});
  }
  // "free": A once the title waits, then PLUS on the main menu.
  script_test_reset();
  cfg_set("KZV_QUICK_RACE", "free");
  ScriptClock::tick = 100;
  input_script_phase("TitleWait");
  ScriptClock::tick = 141;
  EXPECT_EQ(read_player(0).b, 1u << 0);
  input_script_phase("TitleMenuMain");
  ScriptClock::tick = 202;
  EXPECT_EQ(read_player(0).b, 1u << 10);
}

}  // namespace
