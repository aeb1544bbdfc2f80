// The call accounting of the entry points.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/base/host.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/procs/qgx_procs.h"
#include "tests/support/child.h"

namespace {

// Counts the places where what occurs in s. The search goes on one character after each hit, so
// overlapping hits count too.
size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Runs in a child because the counter and the trace mask belong to the whole process and the trace
// lines are read from its output. The second call with init_seen must neither print nor take a
// number, so qgxDeviceFinalize becomes number 2.
TEST(ProcCalled, FirstCallsAreNumberedAndTracedOnce) {
  ChildResult r = run_in_child([] {
    gfx_counters.qgx_distinct = 0;
    rt_trace = RT_TRACE_GFX;
    static uint8_t init_seen, final_seen;
    qgx_called(&init_seen, "qgxDeviceInitialize");
    qgx_called(&init_seen, "qgxDeviceInitialize");
    qgx_called(&final_seen, "qgxDeviceFinalize");
    printf("distinct %llu\n", (unsigned long long)gfx_stats().qgx_distinct);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, "qgx: first call 1: qgxDeviceInitialize"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "qgx: first call 2: qgxDeviceFinalize"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "first call"), 2u) << r.output;
  EXPECT_EQ(count(r.output, "distinct 2\n"), 1u) << r.output;
}

TEST(ProcCalled, WithoutTheTraceItemFirstCallsAreCountedSilently) {
  ChildResult r = run_in_child([] {
    // Every trace item but the graphics one is on, so a line printed under any other item would be
    // caught too.
    rt_trace = RT_TRACE_ALL & ~RT_TRACE_GFX;
    u64 before = gfx_stats().qgx_distinct;
    static uint8_t seen;
    qgx_called(&seen, "qgxDeviceInitialize");
    printf("distinct +%llu\n", (unsigned long long)(gfx_stats().qgx_distinct - before));
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, "distinct +1\n"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "first call"), 0u) << r.output;
}

TEST(ProcCalled, CallsReachTheCounterInStepsOf1024PerThread) {
  // Fresh threads start their own count at 0.
  static uint8_t seen = 1;
  // seen is already 1, so these calls skip the first-call path and only the call total moves.
  // Other tests may have raised it, hence the difference from start.
  u64 start = gfx_stats().qgx_calls;
  std::vector<u64> seen_after;
  // The total moves only when a thread completes 1024 calls: 1023 show as 0, one more as 1024, and
  // after 2024 it is still 1024.
  std::thread([&] {
    for (int i = 0; i < 1023; ++i) qgx_called(&seen, "qgxDeviceInitialize");
    seen_after.push_back(gfx_stats().qgx_calls - start);
    qgx_called(&seen, "qgxDeviceInitialize");
    seen_after.push_back(gfx_stats().qgx_calls - start);
    for (int i = 0; i < 1000; ++i) qgx_called(&seen, "qgxDeviceInitialize");
    seen_after.push_back(gfx_stats().qgx_calls - start);
  }).join();
  // Another thread's 1000 calls do not complete this thread's second step.
  std::thread([&] {
    for (int i = 0; i < 1000; ++i) qgx_called(&seen, "qgxDeviceInitialize");
    // Still 1024 also shows that the first thread's 1000 left-over calls were not added when it
    // ended. The vector needs no lock, because that thread was joined before this one started.
    seen_after.push_back(gfx_stats().qgx_calls - start);
  }).join();
  EXPECT_EQ(seen_after, (std::vector<u64>{0, 1024, 1024, 1024}));
}

TEST(ProcCalled, OneOfManyRacingThreadsCountsTheFirstCall) {
  for (int round = 0; round < 20; ++round) {
    // A fresh flag for each round gives the threads a new first call to race for. They hold it by
    // reference, so they must be joined before the round ends.
    uint8_t seen = 0;
    std::atomic<int> ready{0};
    constexpr int kThreads = 6;
    u64 before = gfx_stats().qgx_distinct;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
      ts.emplace_back([&] {
        ready.fetch_add(1);
        // Spins until all six threads are here, so that they reach the call as close together as
        // possible.
        while (ready.load() < kThreads) {
        }
        qgx_called(&seen, "qgxQueueFinish");
      });
    }
    for (std::thread &t : ts) t.join();
    ASSERT_EQ(gfx_stats().qgx_distinct - before, 1u) << "round " << round;
    ASSERT_EQ(seen, 1);
  }
}

}  // namespace

namespace {

// Counts how often the implementation ran, apart from the wrapper's own accounting.
int wrapped_runs;
void wrapped_impl(Cpu *c) {
  ++wrapped_runs;
  // A recognisable result, which the test looks for in x0 to see that the wrapper passes it
  // through.
  ret_x(c, 0x77);
}

}  // namespace

// The wrapper that every implemented entry gets, under a name that is no API name (and so in no
// table).
QGX_ENTRY_WRAPPER(qgxTestOnlyWrapped, wrapped_impl)

namespace {

TEST(ProcCalled, TheEntryWrapperCountsItsFirstCallThenRunsTheImplementation) {
  ChildResult r = run_in_child([] {
    gfx_counters.qgx_distinct = 0;
    rt_trace = RT_TRACE_GFX;
    Cpu c{};
    qgxp_qgxTestOnlyWrapped(&c);
    // The second call must run the implementation again but add no trace line and no distinct
    // entry: runs 2, distinct 1.
    qgxp_qgxTestOnlyWrapped(&c);
    printf("runs %d x0 %#llx distinct %llu\n", wrapped_runs, (unsigned long long)c.x[0],
           (unsigned long long)gfx_stats().qgx_distinct);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, "qgx: first call 1: qgxTestOnlyWrapped"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "first call"), 1u) << r.output;
  EXPECT_EQ(count(r.output, "runs 2 x0 0x77 distinct 1\n"), 1u) << r.output;
}

}  // namespace
