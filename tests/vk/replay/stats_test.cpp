// The replay statistics line: its text for each kind of counter, the 1 KiB cut, and the line over
// the run that the exit writes once.
#include <unistd.h>

#include <cstring>

#include "gfx/vk/sync/vk_sync.h"
#include "tests/vk/replay/replay_world.h"

namespace {

// A null fill leaves every counter zero; a nonzero total asks for the line over the run instead of
// the interval.
struct LineCase {
  const char *name;
  void (*fill)(ReplayCounters &c);
  u64 frame;
  int total;
  const char *want;
};

// The returned length must equal the text's strlen, so it leaves out the terminating zero.
std::string line_of(const LineCase &lc) {
  ReplayCounters c{};
  if (lc.fill) lc.fill(c);
  char out[1200];
  const size_t n = replay_line_text(out, sizeof out, c, lc.frame, lc.total);
  EXPECT_EQ(n, strlen(out));
  return out;
}

class StatsLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(StatsLine, Text) { EXPECT_EQ(line_of(GetParam()), GetParam().want); }

const LineCase k_lines[] = {
    {"nothing", nullptr, 1800, 0, "vk: replay queue at frame 1800: no waits"},
    {"one_reason",
     [](ReplayCounters &c) {
       // Times are kept in nanoseconds and printed in milliseconds: 1500000 becomes 1.5.
       c.dr_calls[DR_FINISH] = 2;
       c.dr_waits[DR_FINISH] = 1;
       c.dr_ns[DR_FINISH] = 1500000;
     },
     3600, 0, "vk: replay queue at frame 3600: finish 2 calls, 1 waited 1.5 ms"},
    {"calls_without_waits_and_order",
     [](ReplayCounters &c) {
       // The pieces follow a fixed order of reasons, not the order of filling: pool_fini is set
       // last here but printed first. A reason with calls and no waits is still printed.
       c.dr_calls[DR_FRAME_BOUND] = 1800;
       c.dr_waits[DR_FRAME_BOUND] = 3;
       c.dr_ns[DR_FRAME_BOUND] = 2000000;
       c.dr_calls[DR_POOL_FINI] = 4;
     },
     1800, 0,
     "vk: replay queue at frame 1800: pool_fini 4 calls, 0 waited 0.0 ms; frame bound 1800 calls, 3 waited 2.0 ms"},
    {"run_totals_not_interval",
     [](ReplayCounters &c) {
       // This interval count must not show up in a line over the run, which reads the dr_t
       // counters. The 250000 ns below are 0.25 ms and print as 0.2.
       c.dr_calls[DR_FINISH] = 9;
       c.dr_tcalls[DR_QUEUE_FULL] = 1;
       c.dr_twaits[DR_QUEUE_FULL] = 1;
       c.dr_tns[DR_QUEUE_FULL] = 250000;
     },
     7, 1, "vk: replay queue over the run to frame 7: queue full 1 calls, 1 waited 0.2 ms"},
    {"check_and_held",
     [](ReplayCounters &c) {
       // The check and held pieces have a single set of counters, marked (run) in the text, and
       // come after the reasons. The longest wait prints with two decimals, so 3250000 ns gives
       // 3.25.
       c.dr_tcalls[DR_CHECK] = 5;
       c.ck_reads = 5;
       c.ck_diff = 2;
       c.ck_diff_unexplained = 1;
       c.ck_diff_idle = 1;
       c.hd_items = 3;
       c.hd_waited = 2;
       c.hd_forced = 1;
       c.hd_ns = 4500000;
       c.hd_max_ns = 3250000;
       c.hd_presents = 6;
       c.hd_drains = 7;
     },
     10, 1,
     "vk: replay queue over the run to frame 10: check drain 5 calls, 0 waited 0.0 ms; check (run): 5 reads, 2 "
     "differ, 1 without a recorded write, 1 with the queue idle; held submissions (run): 3, 2 reached empty, 1 let go "
     "after KZV_QUEUE_HOLD_MS, waited 4.5 ms (3.25 at most); waits let go at presents 6, at drains 7"},
};

INSTANTIATE_TEST_SUITE_P(Cases, StatsLine, ::testing::ValuesIn(k_lines),
                         [](const ::testing::TestParamInfo<LineCase> &i) { return std::string(i.param.name); });

// Long pieces leave out what no longer fits: the check piece needs the text under 896 bytes, the
// held piece at most 823.
TEST(StatsLineCut, LongPiecesLeaveOutWhatNoLongerFits) {
  // With reasons filled up to the frame bound, the check piece still fits and the held piece does
  // not; with every reason filled, neither does.
  for (int reasons : {(int)DR_FRAME_BOUND + 1, (int)DR_N_}) {
    ReplayCounters c{};
    // The largest 64-bit value has 20 digits and makes each count as long as it can get.
    for (int r = 0; r < reasons; r++) c.dr_calls[r] = c.dr_waits[r] = c.dr_ns[r] = ~0ull;
    // One read and one held item make both pieces due, so their absence can only come from the
    // cut.
    c.ck_reads = c.hd_items = 1;
    char out[1200];
    replay_line_text(out, sizeof out, c, 1, 0);
    const std::string s = out;
    EXPECT_NE(s.find("frame bound 18446744073709551615 calls"), std::string::npos) << s;
    EXPECT_EQ(s.find("; check (run)") != std::string::npos, reasons == DR_FRAME_BOUND + 1) << s;
    EXPECT_EQ(s.find("held submissions"), std::string::npos) << s;
    // The limit of 1023 characters applies to what follows the prefix. With the 28 characters of
    // the prefix and the terminating zero that is at most 1052 bytes, so the 1200 byte buffer is
    // not what cuts the text.
    EXPECT_LE(s.size(), strlen("vk: replay queue at frame 1:") + 1023);
  }
}

using ExitLine = ReplayWorld;

TEST_F(ExitLine, OverTheRunOnceAfterTheReplayRan) {
  const u64 h = empty_stream();
  (void)be->submit(&h, 1);
  be->finish();
  // The second finish has nothing left to wait for but still counts as a call, hence the 2 in the
  // line. No present was made, so the frame is 0.
  be->finish();
  testing::internal::CaptureStderr();
  gfx_exit_log();
  gfx_exit_log();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines(log, "vk: replay queue over the run to frame 0: finish 2 calls,"), 1) << log;
  // The looser match also rules out a second line with other numbers.
  EXPECT_EQ(count_lines(log, "vk: replay queue"), 1) << log;
}

// A submission's reserved value is what its replay must signal; another is fatal.
TEST_F(ExitLine, ReplayedSubmissionSignallingAnotherValueIsFatal) {
  // The back end has threads running, and a plain fork would carry over only the calling one. This
  // style starts the test program anew for the child, which goes through SetUp itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const u64 h = empty_stream();
        g_gate.close();
        (void)be->submit(&h, 1);
        g_gate.await(1);
        // A submission made behind the ring's back takes the value reserved for the held one.
        (void)vk_sync_submit(nullptr, 0);
        g_gate.release();
        be->finish();
        _exit(0);
      },
      testing::ExitedWithCode(70), "vk: replayed submission signalled [0-9]+, queued as [0-9]+");
}

}  // namespace
