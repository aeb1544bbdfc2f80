/*
 * Checks where log lines go and what form they have. Lines reach standard error at once; those
 * logged before log_open also wait in an early buffer and come first in the file, which moves up
 * one name with each run and stops at a size cap. The log's state belongs to the process, so the
 * tests log in a child, and the parent reads its output and the files it left. The tests from the
 * platform lines on cover the platform layer's messages and the functions run at a fatal end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/host.h"
#include "core/base/log_internal.h"
#include "platform/plat_log.h"
#include "tests/support/child.h"

namespace {

// A file that cannot be opened gives an empty string, so searches in it find nothing and callers
// need no check of their own.
std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// True for folders as well as files; any failure of stat counts as absent.
bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// Runs fn in a child whose log starts over in the early phase, with the game folder `game`.
ChildResult in_log_child(const std::string &game, const std::function<void()> &fn) {
  // Environment and log state belong to the whole process, so both are changed in the child and
  // the parent keeps its own.
  return run_in_child([&] {
    setenv("KZV_GAME_DIR", game.c_str(), 1);
    log_test_reset();
    fn();
  });
}

// A line has at most 2047 bytes with everything in it. rt_log adds "[host] " and a line end, which
// leaves 2047 - 7 - 1 = 2039 for the text. rt_logf adds neither, so its cut line is 2047 bytes of
// text without a line end.
TEST(Log, LineIsCutToItsLimit) {
  ChildResult r = run_in_child([] {
    std::string exact(2039, 'a'), longer(3000, 'b');
    rt_log("%s", exact.c_str());
    rt_log("%s", longer.c_str());
    rt_logf("%s", longer.c_str());
  });
  std::string exact_line = "[host] " + std::string(2039, 'a') + "\n";
  std::string cut_line = "[host] " + std::string(2039, 'b') + "\n";
  // Must hold before the substr calls below, which throw when they start past the end.
  ASSERT_EQ(r.output.size(), 2047u * 3);
  EXPECT_EQ(r.output.substr(0, 2047), exact_line);
  EXPECT_EQ(r.output.substr(2047, 2047), cut_line);
  EXPECT_EQ(r.output.substr(4094), std::string(2047, 'b'));
}

TEST(Log, EarlyLinesThatFitGoFirstIntoTheFile) {
  std::string game = test_dir("log-early");
  ChildResult r = in_log_child(game, [] {
    // 40 lines of 1 KiB: 32 fit in the early buffer, the rest reach standard error only.
    std::string body(1016, 'e');
    // A line is 7 + 1016 + 1 = 1024 bytes, so 32 of them make 32768 bytes and the next finds no
    // room.
    for (int i = 0; i < 40; ++i) rt_log("%s", body.c_str());
    log_open(nullptr);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::string file = slurp(game + "/logs/kzv.log");
  std::string line = "[host] " + std::string(1016, 'e') + "\n";
  std::string expect;
  for (int i = 0; i < 32; ++i) expect += line;
  // The file is compared whole, so nothing may stand between the early lines and the one log_open
  // adds.
  expect += "[host] log: " + game + "/logs/kzv.log (Torvale PC 0.2.2c)\n";
  EXPECT_EQ(file, expect);
}

TEST(Log, FiveRunsKeepFourOlderGenerations) {
  std::string game = test_dir("log-rotate");
  // Rotation happens in log_open, so a run needs a process of its own. Six runs fill the five
  // names and push the first run out.
  for (int run = 1; run <= 6; ++run) {
    ChildResult r = in_log_child(game, [run] {
      log_open(nullptr);
      rt_log("run %d", run);
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  // Generation k holds run 6 - k; run 1 was dropped by the sixth.
  const char *names[] = {"kzv.log", "kzv.1.log", "kzv.2.log", "kzv.3.log", "kzv.4.log"};
  for (int k = 0; k < 5; ++k) {
    std::string text = slurp(game + "/logs/" + names[k]);
    EXPECT_NE(text.find("[host] run " + std::to_string(6 - k) + "\n"), std::string::npos) << names[k] << ": " << text;
  }
  EXPECT_FALSE(exists(game + "/logs/kzv.5.log"));
}

// A generation that cannot move up (here a folder is in its way) stops the rotation: no older
// log is overwritten by the next, the last run's log is not started over, and this run's lines
// go to standard error only.
TEST(Log, AGenerationThatCannotMoveKeepsEveryOlderLog) {
  struct Case {
    const char *blocked;  // the name a folder takes
    int older;            // files kzv.log, kzv.1.log ... before it, holding runs 9, 8 ...
    const char *from;     // the move that fails
  } cases[] = {
      {"kzv.1.log", 1, "kzv.log"},
      {"kzv.4.log", 4, "kzv.3.log"},
  };
  for (const Case &c : cases) {
    std::string game = test_dir("log-blocked"), logs = game + "/logs";
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    std::vector<std::string> names = {"kzv.log", "kzv.1.log", "kzv.2.log", "kzv.3.log"};
    // Run 9 goes into kzv.log, run 8 into kzv.1.log and so on; with four files the oldest is run 6
    // in kzv.3.log.
    for (int k = 0; k < c.older; ++k) std::ofstream(logs + "/" + names[k]) << "run " << 9 - k << "\n";
    ASSERT_EQ(mkdir((logs + "/" + c.blocked).c_str(), 0755), 0);
    // With a file inside, the folder cannot be removed as an empty one could, so the name stays
    // taken.
    std::ofstream(logs + "/" + c.blocked + "/keep") << "not a log";
    ChildResult r = in_log_child(game, [] {
      log_open(nullptr);
      rt_log("this run");
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("[host] log: cannot move " + logs + "/" + c.from + " to " + logs + "/" + c.blocked +
                            "; the older logs are kept and this run logs to standard error only\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("[host] this run\n"), std::string::npos) << r.output;
    // The texts are joined because the test asks that a run's lines survive, not under which name.
    std::string all;
    for (const std::string &n : names) all += slurp(logs + "/" + n);
    for (int k = 0; k < c.older; ++k)
      EXPECT_NE(all.find("run " + std::to_string(9 - k) + "\n"), std::string::npos) << c.blocked << ": " << all;
    EXPECT_EQ(all.find("this run"), std::string::npos) << c.blocked << ": " << all;
  }
}

TEST(Log, FileStopsAtItsCapWithOneNotice) {
  // Move the count so that the next 11-byte line ends exactly at 64 MiB.
  std::string game2 = test_dir("log-cap2");
  ChildResult r2 = in_log_child(game2, [] {
    log_open(nullptr);
    // Moves the count, not the file, which stays small. It comes after log_open, so the lines
    // written at opening do not disturb it. The next line has 11 bytes and brings the count to
    // exactly 67108864: it is still written whole, then comes the notice.
    log_test_set_file_bytes(67108864ull - 11);
    rt_logf("%s", "0123456789\n");
    rt_logf("%s", "after\n");
    rt_logf("%s", "more\n");
  });
  ASSERT_EQ(r2.exit_code, 0);
  std::string file = slurp(game2 + "/logs/kzv.log");
  std::string tail = "0123456789\n[host] log: the file reached 64 MiB, the rest of this run goes to stderr only\n";
  ASSERT_GE(file.size(), tail.size());
  // Comparing the end of the file shows that the last line is complete, that the notice stands
  // there and that neither "after" nor "more" follows it.
  EXPECT_EQ(file.substr(file.size() - tail.size()), tail);
  EXPECT_EQ(std::string("[host] log: the file reached 64 MiB, the rest of this run goes to stderr only\n").size(), 78u);
  EXPECT_NE(r2.output.find("after\nmore\n"), std::string::npos) << "standard error still gets every line";
}

// Two ways to get no log file: standard error is a regular file already, which then holds the
// lines, or log_open is given a mode. In both the logs folder must not even be created.
TEST(Log, NoFileWhenStandardErrorIsAFileOrForAMode) {
  std::string game = test_dir("log-stderr-file");
  ChildResult r = in_log_child(game, [&] {
    FILE *f = freopen((game + "/stderr.txt").c_str(), "w", stderr);
    if (!f) _exit(3);
    log_open(nullptr);
    rt_log("to the file of stderr");
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(exists(game + "/logs"));
  EXPECT_NE(slurp(game + "/stderr.txt").find("to the file of stderr"), std::string::npos);

  std::string game2 = test_dir("log-mode");
  ChildResult r2 = in_log_child(game2, [] {
    rt_log("early");
    log_open("--selftest");
    printf("path=%s\n", rt_log_path() ? rt_log_path() : "none");
  });
  EXPECT_FALSE(exists(game2 + "/logs"));
  EXPECT_NE(r2.output.find("path=none"), std::string::npos);
}

// Four threads log 150 lines each while log_open moves from the buffer to the file. A line takes
// 28 bytes with its end, so all 600 make 16800 and fit the early buffer: none may be missing for
// lack of room, however late the opening comes.
TEST(Log, LinesRacingTheOpeningAreNeitherLostNorTorn) {
  std::string game = test_dir("log-race");
  ChildResult r = in_log_child(game, [] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 150; ++i) rt_log("t%d line %03d ........", t, i);
      });
    }
    log_open(nullptr);
    for (std::thread &th : threads) th.join();
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::istringstream in(slurp(game + "/logs/kzv.log"));
  std::set<std::string> seen;
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    // Lines of the log and the settings themselves are not counted.
    if (line.rfind("[host] log: ", 0) == 0 || line.rfind("[host] cfg: ", 0) == 0) continue;
    ++count;
    ASSERT_EQ(line.size(), 7u + 20u) << "torn line: " << line;
    // Thread and number make a line unique, so a repeat means it was written twice, say from the
    // buffer and directly.
    EXPECT_TRUE(seen.insert(line).second) << "twice: " << line;
  }
  EXPECT_EQ(count, 600);
}

TEST(Log, FatalWritesMessageAndMemoryLineAndExits70) {
  ChildResult r = run_in_child([] { rt_fatal("cannot go on with %d", 42); });
  EXPECT_EQ(r.exit_code, 70);
  // rfind from position 0 tests the start of the output: the message comes first, without the
  // prefix, and the memory line right after it.
  EXPECT_EQ(r.output.rfind("FATAL: cannot go on with 42\n[host] FATAL: memory: process ", 0), 0u) << r.output;
  EXPECT_NE(r.output.find(" MiB in use\n"), std::string::npos) << r.output;
}

// The platform layer cannot call the log; the log hands it a sink, so platform lines share the
// early buffer and the file, and a platform fatal end is the log's.
TEST(Log, PlatformLinesGoWhereTheLogsOwnLinesGo) {
  std::string game = test_dir("log-platform");
  ChildResult r = in_log_child(game, [] {
    plat_log("vm: before the file %d", 1);
    log_open(nullptr);
    plat_log("vm: after the file %d", 2);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::string file = slurp(game + "/logs/kzv.log");
  // Both get the log's "[host] " prefix, though plat_log was given none.
  const std::string first = "[host] vm: before the file 1\n", last = "[host] vm: after the file 2\n";
  EXPECT_EQ(file.rfind(first, 0), 0u) << "the early line comes first: " << file;
  ASSERT_GE(file.size(), last.size()) << file;
  EXPECT_EQ(file.substr(file.size() - last.size()), last) << file;
  EXPECT_NE(r.output.find("[host] vm: before the file 1\n"), std::string::npos) << r.output;
}

// A fatal end in the platform layer must give the same two lines and the same exit code as
// rt_fatal.
TEST(Log, PlatformFatalEndsAsRtFatalDoes) {
  ChildResult r = run_in_child([] { plat_fatal("plat: %s", "fiber gone"); });
  EXPECT_EQ(r.exit_code, 70);
  EXPECT_EQ(r.output.rfind("FATAL: plat: fiber gone\n[host] FATAL: memory: process ", 0), 0u) << r.output;
}

}  // namespace

namespace {

// A fatal exit runs what components registered, in order, after the memory line and before the
// process ends with 70.
TEST(Log, FatalExitRunsTheRegisteredFunctionsLast) {
  ChildResult r = run_in_child([] {
    rt_on_fatal([] { fputs("first hook\n", stderr); });
    rt_on_fatal([] { fputs("second hook\n", stderr); });
    rt_fatal("stopping here");
  });
  EXPECT_EQ(r.exit_code, 70);
  size_t memory = r.output.find("FATAL: memory:");
  size_t first = r.output.find("first hook\n");
  size_t second = r.output.find("second hook\n");
  // These must come before the comparisons: a missing text gives npos, the largest size_t, and
  // memory < first would then hold by mistake.
  ASSERT_NE(memory, std::string::npos) << r.output;
  ASSERT_NE(first, std::string::npos) << r.output;
  ASSERT_NE(second, std::string::npos) << r.output;
  EXPECT_LT(memory, first);
  EXPECT_LT(first, second);
}

}  // namespace
