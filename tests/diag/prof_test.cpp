// The start of the diagnostics: statistics are collected when the trace item perf asks, a
// profiler request is answered where no profiler exists, and the program's exit list writes the
// exit report, once, however often the reports are asked for afterwards.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include <string>

#include "core/base/host.h"
#include "core/diag/perf_int.h"
#include "core/diag/prof.h"
#include "tests/support/child.h"

namespace {

int count(const std::string &s, const std::string &part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) n++;
  return n;
}

struct StartCase {
  const char *name;
  u32 trace;
  bool collects;
};
void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

class ProfStart : public testing::TestWithParam<StartCase> {};

int keep_cores(u64 *all, u64 *one) { return *all = *one = 0, 0; }
int no_affinity(u64) { return 1; }

TEST_P(ProfStart, CollectsAndReportsOnceAtTheEnd) {
  const StartCase &c = GetParam();
  ChildResult r = run_in_child([&] {
    unsetenv("KZV_PROFILE");
    perf_reset();
    perf_test_cpu(keep_cores, no_affinity);
    rt_trace = c.trace;
    prof_start();
    const i64 before = perf_counted(PERF_CNT_TEX_NEW);
    perf_count(PERF_CNT_TEX_NEW);
    printf("counted %lld\n", (long long)(perf_counted(PERF_CNT_TEX_NEW) - before));
    constexpr u64 kMs = 1000000;
    perf_present_at(1, 1000 * kMs);
    perf_present_at(2, 1016 * kMs);
    perf_present_at(3, 1056 * kMs);
    rt_exit_run();  // the program's normal end
    prof_write();
    rt_exit_run();
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find(c.collects ? "counted 1\n" : "counted 0\n"), std::string::npos) << r.output;
  EXPECT_EQ(count(r.output, "frametime: exit: 2 frames"), 1) << r.output;
  EXPECT_EQ(count(r.output, "frametime:   worst frame 3: 40.0 ms"), 1) << r.output;
}
INSTANTIATE_TEST_SUITE_P(Trace, ProfStart,
                         testing::Values(StartCase{"PerfCollects", RT_TRACE_PERF, true},
                                         StartCase{"NothingCollectsNothing", 0, false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
