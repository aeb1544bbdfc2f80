/*
 * Checks what the program makes of its command line and environment at start. Some tests run the
 * whole program through run_kzv and read its exit code and output. Others call the parsing
 * functions directly, inside run_in_child where they change the environment or end the process, so
 * that nothing leaks into later tests. A child can report back only through its exit code, its
 * printed text or the files it leaves behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/boot/rt_entry.h"
#include "tests/support/child.h"

namespace {

bool has(const std::string &s, const std::string &what) { return s.find(what) != std::string::npos; }

struct UsageCase {
  const char *name;
  std::vector<std::string> args;
};

// GoogleTest finds this overload by argument type and prints the case name when a test fails,
// instead of the raw bytes of the struct.
void PrintTo(const UsageCase &c, std::ostream *os) { *os << c.name; }

class UsageError : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageError, ExitsTwoWithUsageText) {
  // KZV_NO_LAUNCHER=1 keeps the launcher out of the run, so the exit code comes from the argument
  // check alone.
  ChildResult r = run_kzv(GetParam().args, {"KZV_NO_LAUNCHER=1"});
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_TRUE(has(r.output, "usage: ")) << r.output;
  EXPECT_TRUE(has(r.output, "[--launcher | --play | --selftest |")) << r.output;
  EXPECT_FALSE(has(r.output, "FAIL not built")) << "no mode may run: " << r.output;
}

// The seconds cases pin both ends and the format: 0 and 10000000 are out of range, and 5x and 0x10
// show that the whole text must be a plain decimal number. A shot needs --seconds, and --seconds
// cannot be joined with a mode such as --selftest.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, UsageError,
    testing::Values(UsageCase{"unknown_word", {"--bogus"}},
                    UsageCase{"two_modes", {"--selftest", "--probe-cfg"}},
                    UsageCase{"seconds_zero", {"--seconds", "0"}},
                    UsageCase{"seconds_ten_million", {"--seconds", "10000000"}},
                    UsageCase{"seconds_trailing_letter", {"--seconds", "5x"}},
                    UsageCase{"seconds_hex", {"--seconds", "0x10"}},
                    UsageCase{"shot_without_seconds", {"--shot", "a.png"}},
                    UsageCase{"seconds_with_mode", {"--seconds", "5", "--selftest"}},
                    UsageCase{"single_dash", {"-x"}},
                    UsageCase{"bare_word", {"exefs"}},
                    UsageCase{"missing_value", {"--exefs"}}),
    [](const testing::TestParamInfo<UsageCase> &i) { return std::string(i.param.name); });

TEST(Entry, BadGpuNameExitsTwoWithItsMessage) {
  // The arguments are valid here and only the variable is wrong, which is why the usage text must
  // stay away.
  ChildResult r = run_kzv({"--selftest"}, {"KZV_NO_LAUNCHER=1", "KZV_GPU=metal"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(has(r.output, "KZV_GPU must be null or vulkan, not 'metal'\n")) << r.output;
  EXPECT_FALSE(has(r.output, "usage:"));
}

TEST(Entry, ParsesATimedRun) {
  const char *argv[] = {"kzv", "--exefs", "/g/exefs", "--seconds", "5", "--shot", "end.png", "--play"};
  RtArgs a{};
  // The count of 8 includes the program name. The array has no closing null pointer, so the count
  // must match it exactly.
  ASSERT_TRUE(rt_parse_args(8, const_cast<char **>(argv), &a));
  EXPECT_EQ(a.seconds, 5.0);
  EXPECT_STREQ(a.shot, "end.png");
  EXPECT_STREQ(a.exefs, "/g/exefs");
  // --play is accepted beside --seconds because it does not count as a mode.
  EXPECT_EQ(a.mode, nullptr);
}

TEST(Entry, LauncherHandOverRestartsTheProgram) {
  std::string game = test_dir("handover");
  // The launcher window does not exist yet, so its stand-in hands over at once; the process
  // started again must not run the launcher a second time and ends with the boot's own code.
  ChildResult r = run_kzv({}, {"KZV_NO_LAUNCHER", "KZV_LAUNCHED", "KZV_SHOW_LAUNCHER", "KZV_GAME_DIR=" + game});
  EXPECT_EQ(r.exit_code, 70) << r.output;
  size_t first = r.output.find("launcher: ");
  // Must stop the test on failure: npos + 1 wraps to 0, and the next search would then start again
  // from the beginning of the output.
  ASSERT_NE(first, std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("launcher: ", first + 1), std::string::npos) << r.output;
  EXPECT_TRUE(has(r.output, "FATAL: game code: the game files are not set up")) << r.output;
}

struct LauncherCase {
  const char *name;
  std::vector<std::string> env;
  std::vector<const char *> args;
  bool want;
};

void PrintTo(const LauncherCase &c, std::ostream *os) { *os << c.name; }

class LauncherDecision : public testing::TestWithParam<LauncherCase> {};

TEST_P(LauncherDecision, Decides) {
  const LauncherCase &c = GetParam();
  ChildResult r = run_in_child([&] {
    // The child inherits the environment of the test run, so a variable set there could decide the
    // case.
    for (const char *v : {"KZV_LAUNCHED", "KZV_NO_LAUNCHER", "KZV_SHOW_LAUNCHER"}) unsetenv(v);
    // putenv keeps the pointer it is given, so each string needs a copy that is never freed.
    for (const std::string &e : c.env) putenv(strdup(e.c_str()));
    std::vector<char *> argv{const_cast<char *>("kzv")};
    for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
    // Codes 10 and 11 cannot be confused with an ordinary end of the child, such as 0 or 1.
    _exit(want_launcher((int)argv.size(), argv.data()) ? 10 : 11);
  });
  EXPECT_EQ(r.exit_code, c.want ? 10 : 11) << r.output;
}

// The cases fix the order of precedence. KZV_LAUNCHED=1 and KZV_NO_LAUNCHER=1 win even over
// --launcher, while KZV_SHOW_LAUNCHER=0 yields to --launcher and to the install link. An empty
// KZV_LAUNCHED or a value with a trailing blank does not count as set.
INSTANTIATE_TEST_SUITE_P(
    Entry, LauncherDecision,
    testing::Values(LauncherCase{"no_arguments", {}, {}, true},
                    LauncherCase{"show_launcher_off", {"KZV_SHOW_LAUNCHER=0"}, {}, false},
                    LauncherCase{"launched_empty_still_runs", {"KZV_LAUNCHED="}, {}, true},
                    LauncherCase{"launched_set", {"KZV_LAUNCHED=1"}, {"--launcher"}, false},
                    LauncherCase{"no_launcher_with_blank", {"KZV_NO_LAUNCHER=1 "}, {}, true},
                    LauncherCase{"no_launcher", {"KZV_NO_LAUNCHER=1"}, {"--launcher"}, false},
                    LauncherCase{"paths_only", {}, {"--exefs", "/x", "--dpq", "/p.dpq"}, true},
                    LauncherCase{"play_skips", {}, {"--exefs", "/x", "--play"}, false},
                    LauncherCase{"mode_word_skips", {}, {"--selftest"}, false},
                    LauncherCase{"launcher_asked", {"KZV_SHOW_LAUNCHER=0"}, {"--launcher"}, true},
                    LauncherCase{"one_click_link", {"KZV_SHOW_LAUNCHER=0"}, {"--gb-install", "--boot"}, true}),
    [](const testing::TestParamInfo<LauncherCase> &i) { return std::string(i.param.name); });

TEST(Entry, TraceItems) {
  ChildResult r = run_in_child([] {
    // The empty item between the commas adds no bit: svc is 0x1 and gfx is 0x10, together 0x11. An
    // unknown item is reported and the known ones beside it still count, so the second mask is
    // 0x1.
    u32 a = parse_trace("svc,,gfx");
    u32 b = parse_trace("svc,bogus");
    u32 c = parse_trace("all");
    printf("masks %#x %#x %#x\n", a, b, c);
  });
  EXPECT_TRUE(has(r.output, "masks 0x11 0x1 0xffffffff\n")) << r.output;
  EXPECT_TRUE(has(r.output, "[host] KZV_TRACE: unknown item 'bogus' (svc, host, fs, gfx, perf, sched, audio, present, draw, all)\n"))
      << r.output;
  EXPECT_EQ(r.output.find("unknown item ''"), std::string::npos) << r.output;
}

TEST(Entry, ProfileFolderIsCreatedInTheGameFolder) {
  std::string game = test_dir("profile");
  ChildResult r = run_in_child([&] {
    setenv("KZV_GAME_DIR", game.c_str(), 1);
    unsetenv("KZV_PROFILE_DIR");
    RtConfig c{};
    c.exefs = c.romfs = c.profile = "";
    portable_paths(&c);
    printf("profile=%s exefs=[%s]\n", c.profile, c.exefs);
  });
  EXPECT_TRUE(has(r.output, "profile=" + game + "/profile exefs=[]")) << r.output;
  struct stat st;
  // The child made the folder on disk, so it can still be seen after the child has ended.
  EXPECT_EQ(stat((game + "/profile").c_str(), &st), 0);
}

}  // namespace
