// The setup job over a fake setup tool in a shipped-layout folder: its command line, its step
// rows, how each kind of end is recorded, and a cancel that ends the tool's grandchild too.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/base/host.h"
#include "platform/platform.h"
#include "tests/support/logged.h"
#include "tests/ui/launcher/launcher_layout.h"
#include "ui/launcher/launcher_setup_int.h"

namespace {

std::string file_lines(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts the job on the transcript and waits for it to end.
SetupState run(const LauncherLayout &l, const std::string &transcript, const char *source, std::string *log) {
  // The tool finds its transcript through the environment, so this has to come before the job
  // starts.
  launcher_transcript(l, transcript);
  // The wait is inside the capture, so lines logged while the job runs are in the text as well. It
  // allows 30 seconds.
  const std::string out = test_logged([&] {
    setup_start(l.exe_dir.c_str(), "/game", source, 1);
    EXPECT_TRUE(setup_test_wait(30000));
  });
  if (log) *log = out;
  return setup_state();
}

TEST(SetupJob, CommandLineWithAndWithoutASource) {
  const LauncherLayout l = launcher_layout("setup_args");
  std::string log;
  run(l, "exit 0\n", "/copy/game.xci", &log);
  EXPECT_EQ(file_lines(l.args), std::string("--game\n/game\n--runtime\n") + l.exe_dir + "\n--port\n" + rt_port_version +
                                    "\n--source\n/copy/game.xci\n--romfs\nlink\n");
  // The logged command line has no --port, although the argument file above shows that the tool
  // receives it.
  EXPECT_NE(log.find("setup: " + l.exe_dir + "/setup/python/bin/python3 " + l.exe_dir +
                     "/setup/src/tools/prepare/prepare.py --game /game --runtime " + l.exe_dir +
                     " --source /copy/game.xci --romfs link\n"),
            std::string::npos)
      << log;
  // Without a source neither --source nor --romfs is passed, even though run still asks for the
  // link mode. The log then marks both as "(last)".
  run(l, "exit 0\n", nullptr, &log);
  EXPECT_EQ(file_lines(l.args),
            std::string("--game\n/game\n--runtime\n") + l.exe_dir + "\n--port\n" + rt_port_version + "\n");
  EXPECT_NE(log.find(" --source (last) --romfs (last)\n"), std::string::npos) << log;
}

TEST(SetupJob, StepRowsAndSuccess) {
  const LauncherLayout l = launcher_layout("setup_steps");
  std::string log;
  const SetupState s = run(l,
                           "say step check\nsay step exefs\nsay skip romfs\ncrlf step generate\nsay progress 7 10\n"
                           "say step cleanup\nsay done\nexit 0\n",
                           "/copy", &log);
  EXPECT_EQ(s.running, 0);
  EXPECT_EQ(s.finished, 1);
  // 1 is a finished step and 2 a skipped one, here romfs in the third row. The transcript names
  // only five of the eight steps, yet after a success the other three count as finished too, and
  // the skipped row keeps its 2.
  EXPECT_EQ(std::vector<int>(s.done, s.done + SETUP_STEPS), (std::vector<int>{1, 1, 2, 1, 1, 1, 1, 1}));
  EXPECT_EQ(s.step, 7);
  EXPECT_STREQ(s.code, "");
  EXPECT_NE(log.find("setup: step generate\n"), std::string::npos) << "the carriage return is dropped\n" << log;
  EXPECT_NE(log.find("setup: ended with code 0\n"), std::string::npos) << log;
}

struct EndCase {
  const char *name;
  const char *transcript;
  // 1 for a success, -1 for a failure.
  int finished;
  const char *code, *error;
};

class SetupEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(SetupEnds, HowTheRunEnded) {
  const EndCase &k = GetParam();
  // Each case gets a folder of its own, since launcher_layout wipes the one it is given.
  const LauncherLayout l = launcher_layout(std::string("setup_end_") + k.name);
  const SetupState s = run(l, k.transcript, "/copy", nullptr);
  EXPECT_EQ(s.running, 0);
  EXPECT_EQ(s.finished, k.finished);
  EXPECT_STREQ(s.code, k.code);
  EXPECT_STREQ(s.error, k.error);
}

// The exit code decides between success and failure, not an error line: with exit 0 the run
// succeeds and still keeps "version" and its message. The first word after "error" becomes the
// code and the rest the message. A failing exit or a kill without an error line is recorded as
// "stopped" with an empty message. In the last row the unfinished line is not read, so no "io" is
// recorded.
INSTANTIATE_TEST_SUITE_P(
    Table, SetupEnds,
    ::testing::Values(EndCase{"ErrorThenFailure", "say error space not enough room\nexit 2\n", -1, "space", "not enough room"},
                      EndCase{"SuccessWinsOverAnError", "say error version old copy\nexit 0\n", 1, "version", "old copy"},
                      EndCase{"FailureWithoutALine", "say step check\nexit 3\n", -1, "stopped", ""},
                      EndCase{"Killed", "say step check\nkill\n", -1, "stopped", ""},
                      EndCase{"CutLastLineDropped", "say step check\nraw error io half a line\nexit 0\n", 1, "", ""}),
    [](const auto &i) { return std::string(i.param.name); });

TEST(SetupJob, WithoutTheToolItFailsAtOnce) {
  const LauncherLayout l = launcher_layout("setup_none", false);
  EXPECT_FALSE(setup_available(l.exe_dir.c_str()));
  setup_start(l.exe_dir.c_str(), "/game", nullptr, 0);
  // Read without waiting: when the tool is missing, the failure must be recorded before
  // setup_start returns.
  const SetupState s = setup_state();
  EXPECT_EQ(s.running, 0);
  EXPECT_EQ(s.finished, -1);
  EXPECT_STREQ(s.code, "no_setup");
  EXPECT_STREQ(s.error, "");
}

// The tool's grandchild holds the output open: only a kill of the whole group ends the run.
TEST(SetupJob, CancelEndsTheToolAndItsGrandchildWithinASecond) {
  const LauncherLayout l = launcher_layout("setup_cancel");
  ASSERT_TRUE(setup_available(l.exe_dir.c_str()));
  // The grandchild is started before the shaders step, so it exists once that step is seen. The
  // sleep of 60 seconds keeps the tool from ending by itself before the cancel.
  launcher_transcript(l, "say step compile\ngrandchild\nsay step shaders\nsleep 60000\nexit 0\n");
  u64 spent = 0;
  const std::string log = test_logged([&] {
    setup_start(l.exe_dir.c_str(), "/game", "/copy", 0);
    SetupState s{};
    // Polls for up to 10 seconds until the shaders step, number 5, is reached. The last state read
    // stays in s for the checks below.
    for (int i = 0; i < 1000 && (s = setup_state()).step != 5; i++) plat_sleep_ms(10);
    ASSERT_EQ(s.step, 5);
    ASSERT_EQ(s.running, 1);
    setup_start(l.exe_dir.c_str(), "/other", nullptr, 1);  // while running: nothing happens
    EXPECT_EQ(setup_state().step, 5);
    EXPECT_EQ(setup_state().running, 1);
    const u64 t0 = plat_now_ns();
    setup_cancel();
    // The wait allows far more than the one second demanded below, so a slow cancel is measured
    // instead of just timing out.
    ASSERT_TRUE(setup_test_wait(10000));
    spent = plat_now_ns() - t0;
  });
  EXPECT_LT(spent, 1000000000ull) << "the run ends within a second of the cancel";
  SetupState s = setup_state();
  EXPECT_EQ(s.running, 0);
  EXPECT_EQ(s.finished, -1);
  EXPECT_STREQ(s.code, "cancelled");
  EXPECT_STREQ(s.error, "");
  const size_t at = log.find("setup: pid ");
  ASSERT_NE(at, std::string::npos) << log;
  // "setup: pid " is 11 characters long, so the number starts right after it, and atoi stops at
  // the first character that is not a digit.
  const u32 grandchild = (u32)atoi(log.c_str() + at + 11);
  // The killed process may still be listed for a moment after the run has ended, so it gets up to
  // a second (200 times 5 ms) to disappear.
  for (int i = 0; i < 200 && plat_process_alive(grandchild); i++) plat_sleep_ms(5);
  EXPECT_FALSE(plat_process_alive(grandchild)) << grandchild;
  EXPECT_NE(log.find("setup: ended with code -1\n"), std::string::npos) << log;
  setup_cancel();  // nothing running: nothing changes
  EXPECT_STREQ(setup_state().code, "cancelled");
}

}  // namespace
