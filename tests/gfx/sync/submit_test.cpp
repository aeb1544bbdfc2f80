// QueueSubmitCommands: the handles the back end gets on both paths, the catch-up wait, the
// per-submit counts, bad handle counts, and the lock and fence order that other threads see.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/api/qgx_submit.h"
#include "gfx/qgx/api/qgx_sync.h"
#include "gfx/qgx/api/qgx_sync_int.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_int.h"
#include "tests/gfx/fake/fake_backend.h"
#include "tests/gfx/sync/sync_calls.h"
#include "tests/support/child.h"
#include "tests/support/fatal_case.h"

namespace {

class Submit : public ::testing::Test {
 protected:
  void SetUp() override { qgx_sync_reset(); }
  void TearDown() override {
    fake_stop();
    unsetenv("KZV_SUBMIT_CATCHUP");
    qgx_sync_reset();
  }
};

// ---- Bad handle counts ----

QueueObj fatal_queue;
u64 fatal_handles[2];
void negative_count() { qgx_call("qgxQueueSubmitCommands", {addr(&fatal_queue), 0xFFFFFFFFu, addr(fatal_handles)}); }
void null_array() { qgx_call("qgxQueueSubmitCommands", {addr(&fatal_queue), 2, 0}); }
// Two handles whose array runs from the last 8 bytes of a page into a page without access.
void array_into_no_access() {
  u8 *m = (u8 *)mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED || mprotect(m + 4096, 4096, PROT_NONE) != 0) abort();
  qgx_call("qgxQueueSubmitCommands", {addr(&fatal_queue), 2, addr(m + 4096 - 8)});
}

class SubmitFatal : public FatalCases {};
TEST_P(SubmitFatal, EndsWithItsMessage) { expect_fatal(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Submit, SubmitFatal,
    ::testing::Values(FatalCase{"NegativeCount", negative_count, "qgx: QueueSubmitCommands with -1 handles at 0x"},
                      FatalCase{"NullArray", null_array, "qgx: QueueSubmitCommands with 2 handles at (nil)"},
                      FatalCase{"ArrayIntoNoAccess", array_into_no_access,
                                "(16 bytes) is in no memory pool nor in committed guest memory"}),
    fatal_case_name);

// ---- What the back end gets ----

// An asynchronous preparation that hands the back end streams of its own (clones).
void prepare_clones(const u64 *handles, u64 *out, int n) {
  for (int i = 0; i < n; i++) out[i] = handles[i] + 0x1000;
}

TEST_F(Submit, BackEndGetsTheHandlesOrTheirPreparedStreams) {
  ChildResult r = run_in_child([] {
    setenv("KZV_SUBMIT_CATCHUP", "0", 1);
    qgx_set_submit_prepare(nullptr);
    qgx_set_submit_prepare_async(prepare_clones);
    u64 h[40];
    for (int i = 0; i < 40; i++) h[i] = 0x10000 + 8 * (u64)i;
    QueueObj q;
    for (int async : {0, 1}) {
      fake_use(FakeOptions{.async = async});
      for (int n : {3, 32, 40}) {
        qgx_call("qgxQueueSubmitCommands", {addr(&q), (u64)n, addr(h)});
        const std::vector<u64> got = fake_seen().submits.back();
        int same = (int)got.size() == n;
        for (int i = 0; same && i < n; i++) same = got[i] == h[i] + (async ? 0x1000 : 0);
        printf("async %d n %d as prepared %d\n", async, n, same);
      }
      fake_stop();
    }
    printf("submits on the queue %llu\n", (unsigned long long)q.rec.submits);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (const char *line : {"async 0 n 3 as prepared 1\n", "async 0 n 40 as prepared 1\n", "async 1 n 3 as prepared 1\n",
                           "async 1 n 32 as prepared 1\n", "async 1 n 40 as prepared 1\n", "submits on the queue 6\n"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

// ---- The catch-up wait ----

u32 prepared_sp_reports;
void prepare_reports(const u64 *, u64 *, int) { qgx_sub_sp_reports = prepared_sp_reports; }

struct CatchupRow {
  const char *name;
  const char *setting;  // KZV_SUBMIT_CATCHUP, null for none
  int async;
  u32 sp_reports;
  const char *line;  // the decision's line
  int waits;         // catch-up waits of two submits
};

class Catchup : public ::testing::TestWithParam<CatchupRow> {};

TEST_P(Catchup, WaitsAsDecided) {
  const CatchupRow &row = GetParam();
  ChildResult r = run_in_child([&] {
    if (row.setting) setenv("KZV_SUBMIT_CATCHUP", row.setting, 1);
    prepared_sp_reports = row.sp_reports;
    gfx_counters.frames = 5;
    qgx_set_submit_prepare_async(prepare_reports);
    fake_use(FakeOptions{.async = row.async, .auto_done = 1});
    QueueObj q;
    qgx_queue_submit(&q.rec, 0, nullptr);
    qgx_queue_submit(&q.rec, 0, nullptr);
    FakeSeen s = fake_seen();
    printf("waits %d", s.waits);
    if (s.waits) printf(" for %llu up to %llu ns", (unsigned long long)s.wait_fence, (unsigned long long)s.wait_timeout);
    printf("\n");
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find(row.line), std::string::npos) << r.output;
  const std::string waits = row.waits ? "waits 2 for 2 up to 500000000 ns\n" : "waits 0\n";
  EXPECT_NE(r.output.find(waits), std::string::npos) << r.output;
  if (row.setting && strcmp(row.setting, "ab") == 0) {
    // Outside an A/B measurement every block is an A block: one switch to "off" is logged.
    EXPECT_NE(r.output.find("indb: f5 catchup off"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("catchup on"), std::string::npos) << r.output;
  }
}

#define CATCHUP_LINE "qgx: submits wait for their replay and GPU work"
const CatchupRow kCatchup[] = {
    {"Off", "0", 1, 0, CATCHUP_LINE ": off (KZV_SUBMIT_CATCHUP)", 0},
    {"On", "1", 1, 0, CATCHUP_LINE " (KZV_SUBMIT_CATCHUP)", 1},
    {"OnByDefault", nullptr, 1, 0, CATCHUP_LINE " (KZV_SUBMIT_CATCHUP)", 1},
    {"OnButReplayedOnTheSubmittingThread", "1", 0, 0, CATCHUP_LINE " (KZV_SUBMIT_CATCHUP)", 0},
    {"ReportsWithoutSamplesPassed", "report", 1, 0, CATCHUP_LINE " when they report samples passed", 0},
    {"ReportsWithSamplesPassed", "report", 1, 2, CATCHUP_LINE " when they report samples passed", 1},
    {"BBlocksOnly", "ab", 1, 0, CATCHUP_LINE " in the B blocks (KZV_SUBMIT_CATCHUP)", 0},
};
INSTANTIATE_TEST_SUITE_P(Submit, Catchup, ::testing::ValuesIn(kCatchup),
                         [](const ::testing::TestParamInfo<CatchupRow> &i) { return std::string(i.param.name); });

// ---- Per-submit counts ----

u32 prepared;
void prepare_counts(const u64 *, int) {
  prepared++;
  qgx_sub_sp_reports = prepared % 2 ? 2 : 0;
  qgx_sub_reports = 1;
  qgx_sub_events = 3;
}

TEST_F(Submit, CountsAreLoggedEvery1500Submits) {
  ChildResult r = run_in_child([] {
    qgx_set_submit_prepare(prepare_counts);
    rt_config()->gpu = "null";
    gfx_backend_forget();
    QueueObj q;
    for (int i = 0; i < 1499; i++) qgx_queue_submit(&q.rec, 0, nullptr);
    QgxSyncCounters c = qgx_sync_counters();
    printf("before: %llu %llu %llu %llu %llu\n", (unsigned long long)c.submits, (unsigned long long)c.sp_submits,
           (unsigned long long)c.sp_reports, (unsigned long long)c.reports, (unsigned long long)c.events);
    qgx_queue_submit(&q.rec, 0, nullptr);
    c = qgx_sync_counters();
    printf("after: %llu %llu\n", (unsigned long long)c.submits, (unsigned long long)c.events);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (const char *line : {"before: 1499 750 1500 1499 4497\n",
                           "qgx: submits since the last line: 1500, 750 with samples-passed reports (1500 reports), "
                           "1500 other reports, 4500 event signals",
                           "after: 0 0\n"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

// A preparation that lists ranges the submit's GPU work writes.
void prepare_ranges(const u64 *, int) {
  qgx_sub_ndst = 3;
  for (u32 i = 0; i < 3; i++) qgx_sub_dst[i] = {0x100000 + 0x1000 * (u64)i, 16, QGX_DST_REPORT};
}

TEST_F(Submit, ListedRangesAreHandedOverOnce) {
  ChildResult r = run_in_child([] {
    qgx_set_submit_prepare(prepare_ranges);
    rt_config()->gpu = "null";
    gfx_backend_forget();
    QueueObj q;
    qgx_queue_submit(&q.rec, 0, nullptr);
    printf("listed after the submit %u\n", qgx_sub_ndst);
  });
  EXPECT_NE(r.output.find("listed after the submit 0\n"), std::string::npos) << r.output;
}

// ---- What other threads see while a submit is under way ----

// A FenceSync on another thread covers a submit as soon as the back end has handed out its
// fence, not only once the submitting thread has finished its bookkeeping and catch-up wait.
TEST_F(Submit, FenceSyncSeesAFenceOnceTheBackEndReturnedIt) {
  setenv("KZV_SUBMIT_CATCHUP", "1", 1);
  fake_use();
  QueueObj q;
  SyncObj s;
  fake_gate_close(FAKE_IN_SUBMIT);
  std::thread submitter([&] { qgx_queue_submit(&q.rec, 0, nullptr); });
  ASSERT_TRUE(fake_gate_parked(FAKE_IN_SUBMIT, 1));
  qgx_queue_fence_sync(&s.rec);
  EXPECT_EQ(s.rec.fence, 0u) << "the back end has not returned fence 1 yet";
  fake_gate_close(FAKE_IN_WAIT);
  fake_gate_open(FAKE_IN_SUBMIT);
  // The submitting thread is now in its catch-up wait, after the back end returned fence 1.
  ASSERT_TRUE(fake_gate_parked(FAKE_IN_WAIT, 1));
  qgx_queue_fence_sync(&s.rec);
  EXPECT_EQ(s.rec.fence, 1u);
  EXPECT_EQ(qgx_fence_last(), 1u);
  fake_advance(1);
  fake_gate_open(FAKE_IN_WAIT);
  submitter.join();
  EXPECT_EQ(fake_seen().waits, 1);
}

// Preparation, submit and the per-submit results are shared by every submitting thread: the
// submit lock covers the path that replays on the submitting thread too.
TEST_F(Submit, SubmitLockIsHeldAcrossTheBackEndsSubmitOnBothPaths) {
  setenv("KZV_SUBMIT_CATCHUP", "0", 1);
  for (int async : {0, 1}) {
    fake_use(FakeOptions{.async = async});
    QueueObj q;
    fake_gate_close(FAKE_IN_SUBMIT);
    std::thread submitter([&] { qgx_queue_submit(&q.rec, 0, nullptr); });
    ASSERT_TRUE(fake_gate_parked(FAKE_IN_SUBMIT, 1));
    EXPECT_EQ(qgx_submit_lock_busy(), 1) << "async " << async;
    fake_gate_open(FAKE_IN_SUBMIT);
    submitter.join();
    EXPECT_EQ(qgx_submit_lock_busy(), 0) << "async " << async;
    fake_stop();
  }
}

// Many threads submitting at once: every fence is handed out once, and the latest fence ends at
// the last one.
TEST_F(Submit, ConcurrentSubmitsRaiseTheFenceToTheLast) {
  setenv("KZV_SUBMIT_CATCHUP", "0", 1);
  for (int async : {0, 1}) {
    fake_use(FakeOptions{.async = async, .auto_done = 1});
    qgx_sync_reset();
    constexpr int kThreads = 4, kEach = 200;
    QueueObj q[kThreads];
    std::thread t[kThreads];
    for (int i = 0; i < kThreads; i++)
      t[i] = std::thread([&, i] {
        SyncObj s;
        u64 seen = 0;
        for (int k = 0; k < kEach; k++) {
          qgx_queue_submit(&q[i].rec, 0, nullptr);
          qgx_queue_fence_sync(&s.rec);
          EXPECT_GE(s.rec.fence, seen);
          seen = s.rec.fence;
          EXPECT_EQ(qgx_sync_wait(&s.rec, 0), QGX_WAIT_ALREADY_SIGNALED);
        }
      });
    for (std::thread &x : t) x.join();
    EXPECT_EQ(qgx_fence_last(), (u64)kThreads * kEach) << "async " << async;
    for (QueueObj &x : q) EXPECT_EQ(x.rec.submits, (u64)kEach);
    fake_stop();
  }
}

}  // namespace
