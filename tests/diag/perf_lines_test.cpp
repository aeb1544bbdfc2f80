// The perf: lines: the slow-present threshold and the 60-frame window with its machine line.
#include "tests/diag/perf_world.h"

namespace {

class PerfLines : public PerfWorld {
 protected:
  // The trace item is switched on after the base's set-up, so nothing done there can undo it.
  void SetUp() override {
    PerfWorld::SetUp();
    rt_trace = RT_TRACE_PERF;
  }
};

struct SlowCase {
  const char *name;
  const char *value;  // KZV_PERF_SLOW_MS, null: unset
  u64 threshold_ms;
};
// Lets a failing test print the case's name instead of its raw bytes.
void PrintTo(const SlowCase &c, std::ostream *os) { *os << c.name; }

// Only a whole, positive number replaces the default of 50: zero, a negative value, an empty one
// and 30ms with its trailing text all fall back to it.
const SlowCase kSlow[] = {
    {"Unset", nullptr, 50},  {"Twenty", "20", 20},       {"Zero", "0", 50},
    {"Negative", "-5", 50},  {"Text", "slow", 50},       {"TrailingText", "30ms", 50},
    {"Empty", "", 50},       {"OneHundred", "100", 100},
};

class PerfSlow : public PerfLines, public testing::WithParamInterface<SlowCase> {};

// A present exactly at the threshold is slow; one a nanosecond shorter is not.
TEST_P(PerfSlow, ThresholdIsInclusive) {
  const SlowCase &c = GetParam();
  if (c.value) setenv("KZV_PERF_SLOW_MS", c.value, 1);
  // For a threshold of 20 ms, frame 2 comes after 19,999,999 ns and frame 3 exactly 20,000,000 ns
  // after frame 2, so only frame 3 is slow.
  const u64 at = c.threshold_ms * kMs;
  const std::string out = logged([&] {
    perf_present_at(1, kT0);
    perf_present_at(2, kT0 + at - 1);
    perf_present_at(3, kT0 + 2 * at - 1);
  });
  EXPECT_EQ(out.find("perf: slow frame 2:"), std::string::npos) << out;
  EXPECT_NE(out.find("perf: slow frame 3: " + std::to_string(c.threshold_ms) +
                     ".0 ms; blocked pipeline 0.0 texture 0.0 astc 0.0 fence 0.0 pacing 0.0"),
            std::string::npos)
      << out;
}
// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Values, PerfSlow, testing::ValuesIn(kSlow),
                         [](const auto &info) { return std::string(info.param.name); });

// Without the trace item no perf: line is written, however slow the present.
TEST_F(PerfLines, NothingWithoutTheTraceItem) {
  rt_trace = 0;
  // 60 intervals make 61 presents, which would be enough for both a window report at frame 60 and
  // a slow line for the 500 ms present.
  std::vector<double> ms(59, 16.0);
  ms.push_back(500);
  const std::string out = logged([&] { present_intervals(ms); });
  EXPECT_EQ(out.find("perf:"), std::string::npos) << out;
}

// The provider is a plain function without a context argument, so each case leaves its numbers
// here before it presents.
PerfGpu g_gpu;
void fake_gpu(PerfGpu *out) { *out = g_gpu; }

struct BoundCase {
  const char *name;
  int have_gpu;
  u64 gpu_ms_per_frame;
  const char *gpu_text;
  const char *bound;
};
void PrintTo(const BoundCase &c, std::ostream *os) { *os << c.name; }

// Against an interval of 16 ms, 15 ms of GPU work gives the verdict gpu and 5 ms gives cpu;
// without GPU timing and without fence waits it is cpu too.
const BoundCase kBound[] = {
    {"GpuBusyMostOfTheFrame", 1, 15, "gpu avg 15.00 ms (59 parts timed, 2 not)", "gpu"},
    {"GpuBusyLittle", 1, 5, "gpu avg 5.00 ms (59 parts timed, 2 not)", "cpu"},
    {"NoGpuTimingNoFenceWaits", 0, 0, "gpu avg n/a", "cpu"},
};

class PerfWindow : public PerfLines, public testing::WithParamInterface<BoundCase> {};

// Every 60th present: the window line over the presents since the last one, with the counters'
// differences, and the machine line with the GPU provider's numbers and the verdict.
TEST_P(PerfWindow, SixtiethPresentReports) {
  const BoundCase &c = GetParam();
  perf_set_overlay(2);  // statistics on: counters count
  g_gpu = PerfGpu{};
  g_gpu.have_gpu = c.have_gpu;
  // The total for the window's 59 intervals: 15 ms per frame makes 885 ms, which the report
  // averages back to 15.00.
  g_gpu.gpu_ns = c.gpu_ms_per_frame * kMs * 59;
  g_gpu.gpu_parts = 59;
  g_gpu.gpu_missed = 2;
  g_gpu.have_vram = 1;
  g_gpu.vram_exact = 1;
  g_gpu.vram_used = 512ull << 20;
  g_gpu.vram_budget = 2048ull << 20;
  perf_set_gpu_stats(fake_gpu);
  // Counted before the first present, yet still part of the first window.
  for (int i = 0; i < 3; ++i) perf_count(PERF_CNT_TEX_UP);
  perf_count(PERF_CNT_PIPE_SKIP);
  // 59 intervals take 60 presents, so the last one is frame 60; 16 ms each gives 62.5 fps.
  const std::string out = logged([] { present_intervals(std::vector<double>(59, 16.0)); });
  EXPECT_NE(out.find("perf: frame 60: interval avg 16.00 ms max 16.00 ms (62.5 fps); render thread blocked: pacing "
                     "0% fence 0% drain 0% pipeline build 0% texture 0% (astc 0%); pipelines built in background 0, "
                     "draws skipped pending 1, waited 0, one-shot waited 0; textures uploaded 3 re-uploaded 0;"),
            std::string::npos)
      << out;
  // No blocked time was recorded, so the whole interval of 16 ms counts as busy.
  EXPECT_NE(out.find("render busy avg 16.00 ms; replay avg 0.00 ms; ab 0/59; world"), std::string::npos) << out;
  // The expected text stops before the working set's size, which differs from run to run.
  EXPECT_NE(out.find(std::string("perf: frame 60: ") + c.gpu_text +
                     "; fence wait per frame: render thread 0.00 ms, other threads 0.00 ms; vram 512 of 2048 MiB; ram "
                     "working set "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(std::string("bound: ") + c.bound + "\n"), std::string::npos) << out;
  // Both the window line and the machine line start this way, and each must appear once.
  EXPECT_EQ(count(out, "perf: frame 60:"), 2) << out;
}
INSTANTIATE_TEST_SUITE_P(Verdicts, PerfWindow, testing::ValuesIn(kBound),
                         [](const auto &info) { return std::string(info.param.name); });

// The next window counts only what came after the last report.
TEST_F(PerfLines, WindowsStartAgain) {
  perf_set_overlay(2);
  // This upload belongs to the first window; if it leaked into the second, the last check would
  // find 3 instead of 2.
  perf_count(PERF_CNT_TEX_UP);
  const std::string out = logged([] {
    // The time of frame 60, from which the second window continues without a gap.
    const u64 now = present_intervals(std::vector<double>(59, 16.0));
    perf_count(PERF_CNT_TEX_UP);
    perf_count(PERF_CNT_TEX_UP);
    u64 t = now;
    // Frames 61 to 120 come 20 ms apart; a single 16 ms interval left over from the first window
    // would pull the average below 20.00.
    for (u64 f = 61; f <= 120; ++f) perf_present_at(f, t += 20 * kMs);
  });
  EXPECT_NE(out.find("perf: frame 120: interval avg 20.00 ms max 20.00 ms (50.0 fps)"), std::string::npos) << out;
  EXPECT_NE(out.find("textures uploaded 2 re-uploaded 0"), std::string::npos) << out;
}

}  // namespace
