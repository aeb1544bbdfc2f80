// Frame-time accounting: what one present interval counts, the 1 % low, the five worst frames,
// the 60 s report and the exit report, which is written once.
#include <cstring>

#include "core/diag/prof.h"
#include "platform/plat_clock.h"
#include "tests/diag/perf_world.h"

namespace {

class FrameTime : public PerfWorld {};

// The first present opens the window and counts nothing; the second counts the first interval.
TEST_F(FrameTime, FirstPresentOnlyOpensTheWindow) {
  perf_present_at(1, kT0);
  FtRecord r = perf_test_ft();
  EXPECT_EQ(r.frames, 0u);
  EXPECT_EQ(r.t0, kT0);
  perf_present_at(2, kT0 + 16 * kMs);
  r = perf_test_ft();
  EXPECT_EQ(r.frames, 1u);
  EXPECT_EQ(r.sum, 16 * kMs);
  EXPECT_EQ(r.hist[64], 1u);
}

struct IntervalCase {
  const char *name;
  u64 ns;
  u64 over25, over50, over100;
  int bin;
};
void PrintTo(const IntervalCase &c, std::ostream *os) { *os << c.name; }

const IntervalCase kIntervals[] = {
    {"QuarterMsBelow", 249999, 0, 0, 0, 0},
    {"Exactly25Ms", 25000000, 0, 0, 0, 100},
    {"OneNsOver25Ms", 25000001, 1, 0, 0, 100},
    {"Exactly50Ms", 50000000, 1, 0, 0, 200},
    {"OneNsOver50Ms", 50000001, 1, 1, 0, 200},
    {"Exactly100Ms", 100000000, 1, 1, 0, 400},
    {"OneNsOver100Ms", 100000001, 1, 1, 1, 400},
    {"JustBelow256Ms", 255999999, 1, 1, 1, 1023},
    {"Exactly256Ms", 256000000, 1, 1, 1, 1023},
    {"TenSeconds", 10000000000ull, 1, 1, 1, 1023},
};

class FrameTimeInterval : public FrameTime, public testing::WithParamInterface<IntervalCase> {};

TEST_P(FrameTimeInterval, CountsAndBins) {
  const IntervalCase &c = GetParam();
  perf_present_at(1, kT0);
  perf_present_at(2, kT0 + c.ns);
  const FtRecord r = perf_test_ft();
  EXPECT_EQ(r.over25, c.over25);
  EXPECT_EQ(r.over50, c.over50);
  EXPECT_EQ(r.over100, c.over100);
  EXPECT_EQ(r.hist[c.bin], 1u);
  // Only intervals above 25 ms are worst frames.
  EXPECT_EQ(r.nworst, c.over25 ? 1 : 0);
}
INSTANTIATE_TEST_SUITE_P(Boundaries, FrameTimeInterval, testing::ValuesIn(kIntervals),
                         [](const auto &info) { return std::string(info.param.name); });

struct LowCase {
  const char *name;
  u64 frames;
  std::vector<std::pair<int, u32>> bins;  // bin, count
  double fps;
};
void PrintTo(const LowCase &c, std::ostream *os) { *os << c.name; }

// 1e9 / ((bin + 1) x 0.25 ms)
const LowCase kLows[] = {
    {"FewFramesTakeTheLongest", 50, {{64, 49}, {160, 1}}, 1e9 / (161 * 250000.0)},
    {"TwoHundredFramesTakeTheSecondLongest", 200, {{64, 197}, {160, 2}, {400, 1}}, 1e9 / (161 * 250000.0)},
    {"CutRoundsUp", 101, {{64, 99}, {100, 1}, {300, 1}}, 1e9 / (101 * 250000.0)},
    {"LastBin", 3, {{1023, 1}, {64, 2}}, 1e9 / (1024 * 250000.0)},
    {"EmptyHistogramGivesZero", 5, {}, 0.0},
};

class FrameTimeLow : public testing::TestWithParam<LowCase> {};

TEST_P(FrameTimeLow, WalksDownFromTheLongest) {
  u32 hist[1024] = {};
  for (auto [bin, n] : GetParam().bins) hist[bin] = n;
  EXPECT_DOUBLE_EQ(ft_low_fps(hist, GetParam().frames), GetParam().fps);
}
INSTANTIATE_TEST_SUITE_P(Histograms, FrameTimeLow, testing::ValuesIn(kLows),
                         [](const auto &info) { return std::string(info.param.name); });

// Equal intervals keep their arrival order; a sixth equal to the fifth is not taken, a longer
// one pushes the last out.
TEST_F(FrameTime, WorstFramesKeepArrivalOrderForEqualIntervals) {
  present_intervals({30, 40, 30, 40, 50});  // frames 2..6
  FtRecord r = perf_test_ft();
  ASSERT_EQ(r.nworst, 5);
  const u64 want[5] = {6, 3, 5, 2, 4};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.worst[i].frame, want[i]) << i;
  u64 now = kT0 + 190 * kMs;
  perf_present_at(7, now += 30 * kMs);
  r = perf_test_ft();
  EXPECT_EQ(r.worst[4].frame, 4u) << "a sixth equal to the fifth is not taken";
  perf_present_at(8, now += 31 * kMs);
  r = perf_test_ft();
  const u64 after[5] = {6, 3, 5, 8, 2};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.worst[i].frame, after[i]) << i;
}

// A worst frame carries the blocked time of its own interval, which the report shows.
TEST_F(FrameTime, ExitReportNamesTheWorstFrameWithItsBlockedTime) {
  perf_present_at(1, kT0);
  perf_present_at(2, kT0 + 16 * kMs);
  perf_end(PERF_PIPE, kern_now_ns() - 5 * kMs);  // this thread presents: it is the render thread
  perf_present_at(3, kT0 + 56 * kMs);
  perf_present_at(4, kT0 + 72 * kMs);
  const std::string out = logged([] { perf_summary_flush(); });
  EXPECT_NE(out.find("frametime: exit: 3 frames in "), std::string::npos) << out;
  EXPECT_NE(out.find("1% low 24.8 fps, over 25 ms 1, 50 ms 0, 100 ms 0"), std::string::npos) << out;
  EXPECT_NE(out.find("frametime:   worst frame 3: 40.0 ms; pipeline build 5.0, texture upload 0.0 (astc 0.0), "
                     "replay 0.0, fence/present wait 0.0, pacing 0.0"),
            std::string::npos)
      << out;
  EXPECT_EQ(count(out, "worst frame"), 1) << out;
}

// Every 60 s of presenting the window is reported and starts again.
TEST_F(FrameTime, ReportsEverySixtySeconds) {
  const std::string out = logged([] {
    perf_present_at(1, kT0);
    perf_present_at(2, kT0 + 30000 * kMs);
    perf_present_at(3, kT0 + 59999 * kMs);
    perf_present_at(4, kT0 + 60000 * kMs);
  });
  EXPECT_EQ(count(out, "frametime: 60 s: 3 frames in 60.0 s"), 1) << out;
  const FtRecord r = perf_test_ft();
  EXPECT_EQ(r.frames, 0u);
  EXPECT_EQ(r.t0, kT0 + 60000 * kMs);
}

// A window with nothing to show prints no line, and the record is reset all the same.
TEST_F(FrameTime, EmptyWindowPrintsNothingButResets) {
  perf_present_at(1, kT0);
  perf_present_at(2, kT0);  // an interval of 0: a frame, but no time
  ASSERT_EQ(perf_test_ft().frames, 1u);
  const std::string out = logged([] {
    plat_mutex_lock(&perf_ft_lock);
    ft_report(kT0 + 5 * kMs, "test");
    plat_mutex_unlock(&perf_ft_lock);
  });
  EXPECT_EQ(out.find("frametime:"), std::string::npos) << out;
  const FtRecord r = perf_test_ft();
  EXPECT_EQ(r.frames, 0u);
  EXPECT_EQ(r.hist[0], 0u);
  EXPECT_EQ(r.t0, kT0 + 5 * kMs);
}

// The exit report is written once, whichever of the exit calls comes first, and presents after
// it start no second one.
TEST_F(FrameTime, ExitReportIsWrittenOnce) {
  present_intervals({16, 40, 16});
  const std::string out = logged([] {
    prof_write();
    perf_summary_flush();
    perf_present_at(9, kT0 + 500 * kMs);
    perf_present_at(10, kT0 + 600 * kMs);
    perf_summary_flush();
    prof_write();
  });
  EXPECT_EQ(count(out, "frametime: exit: 3 frames"), 1) << out;
  EXPECT_EQ(count(out, "frametime:"), 2) << out;  // the summary and its one worst frame
}

// No present, no exit report.
TEST_F(FrameTime, NoPresentNoExitReport) {
  const std::string out = logged([] { perf_summary_flush(); });
  EXPECT_EQ(out.find("frametime:"), std::string::npos) << out;
}

}  // namespace
