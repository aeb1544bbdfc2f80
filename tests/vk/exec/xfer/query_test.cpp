// Counter reports, samples-passed counting and conditional rendering against a scripted fence:
// reports still pending count as 0 (or unknown for samples passed), completed ones are read
// from guest memory, and the occlusion ring writes what the scripted queries counted.
#include <gtest/gtest.h>

#include <thread>

#include "gfx/qgx/api/qgx_obj.h"
#include "tests/vk/exec/xfer/xfer_rig.h"

using namespace xrig;

namespace {

// Drives the transfer ops directly on the rig's executor. Completion is in the test's hands:
// complete() lets the held report writes happen, while fence_done is the fence value the pending
// check sees as reached.
class QueryTest : public XferRig {
 protected:
  void report(u64 type, u64 addr) {
    const p_report_counter p{type, addr};
    vk_exec_op_xfer(ex, OP_REPORT_COUNTER, &p);
  }
  void reset(u64 type = CTR_SAMPLES_PASSED) {
    const p_reset_counter p{type};
    vk_exec_op_xfer(ex, OP_RESET_COUNTER, &p);
  }
  // A counted pass: draws, then the pass end.
  void pass(int draws) {
    // in_pass is set by hand because no real pass is begun; the pass end is what closes the query
    // the draws opened.
    ex->in_pass = 1;
    for (int i = 0; i < draws; i++) vk_exec_oq_draw(ex);
    vk_exec_oq_pass_end(ex);
    ex->in_pass = 0;
  }
  // Guest addresses here are plain host pointers, so words are read and written by dereferencing
  // them.
  static u64 word(u64 addr) { return *(const u64 *)(uintptr_t)addr; }
  static void put(u64 addr, u64 v) { *(u64 *)(uintptr_t)addr = v; }
  // Returns 1 when draws would render, the inverse of render_disabled, so it compares directly
  // with the expected render value.
  int cond(int mode, u64 addr) {
    const p_render_cond p{mode, 0, addr};
    vk_exec_op_xfer(ex, OP_RENDER_COND, &p);
    return !ex->render_disabled;
  }
};

// ---- Conditional rendering ----

struct CondCase {
  const char *name;
  u64 type;         // of the two reports
  u64 x, y;         // in guest memory
  bool completed;   // the reporting command buffer has completed
  int mode;
  int render;
};

class CondTable : public QueryTest, public ::testing::WithParamInterface<CondCase> {};

TEST_P(CondTable, DecidesFromPendingReportsOrGuestMemory) {
  const CondCase &c = GetParam();
  const u64 a = guest(256);
  // Both reports are tagged with fence 7. A reached value of 6 leaves them pending, and 7 makes
  // them completed.
  ex->fence = 7;
  report(c.type, a);
  report(c.type, a + 16);
  // The two values lie 16 bytes apart, the distance at which the conditional reads its pair. They
  // are written after the reports, so a pending row that looked at memory would see 5 and 9
  // instead of the zeros it must assume.
  put(a, c.x), put(a + 16, c.y);
  fence_done = c.completed ? 7 : 6;
  EXPECT_EQ(cond(c.mode, a), c.render);
  EXPECT_TRUE(warns().empty());
}

// Mode 0 renders when the two words are equal and mode 1 when they differ. Pending 5 and 9 compare
// as 0 and 0, so mode 0 renders and mode 1 skips; once completed, 5 and 9 differ and both answers
// flip.
INSTANTIATE_TEST_SUITE_P(
    Rows, CondTable,
    ::testing::Values(CondCase{"PendingTimestampsCompareZeroWithZeroEqualRenders", CTR_TIMESTAMP, 5, 9, false, 0, 1},
                      CondCase{"PendingTimestampsCompareZeroWithZeroDifferentSkips", CTR_TIMESTAMP, 5, 9, false, 1, 0},
                      CondCase{"CompletedDifferentValuesSkipOnEqual", CTR_TIMESTAMP, 5, 9, true, 0, 0},
                      CondCase{"CompletedDifferentValuesRenderOnDifferent", CTR_TIMESTAMP, 5, 9, true, 1, 1},
                      CondCase{"CompletedEqualValuesRenderOnEqual", CTR_TIMESTAMP, 4, 4, true, 0, 1},
                      CondCase{"CompletedEqualValuesSkipOnDifferent", CTR_TIMESTAMP, 4, 4, true, 1, 0}),
    [](const auto &i) { return std::string(i.param.name); });

// A pending sample count is unknown rather than 0, so neither mode may skip. Treating it as 0
// would make mode 1 skip here, and visible geometry could be lost.
TEST_F(QueryTest, PendingSamplesPassedAlwaysRender) {
  const u64 a = guest(512);
  reset();
  report(CTR_SAMPLES_PASSED, a);
  report(CTR_SAMPLES_PASSED, a + 16);
  for (int mode : {0, 1}) EXPECT_EQ(cond(mode, a), 1) << mode;
  // Once completed, the written counts decide: both 0, so only "equal" renders.
  complete();
  // The reports stop being pending when the reached value equals the fence they were recorded
  // under; from here guest memory is read.
  fence_done = ex->fence;
  EXPECT_EQ(cond(0, a), 1);
  EXPECT_EQ(cond(1, a), 0);
}

// Mode 1 is the telling choice: if unreadable words were taken as two zeros they would be equal
// and the draws would be skipped. The fallback has to be rendering.
TEST_F(QueryTest, UnreadableCountersRenderAndWarnOnce) {
  const u64 outside = 0x1000;  // no pool behind it
  EXPECT_EQ(cond(1, outside), 1);
  ASSERT_EQ(warns().size(), 1u);
  EXPECT_EQ(warns()[0].first, W_BUFFER);
  EXPECT_EQ(warns()[0].second, "conditional render counters at 0x1000 are not readable: rendering");
}

TEST_F(QueryTest, RenderEnableAndTheStateEntry) {
  const p_flag off{0}, on{1};
  vk_exec_op_xfer(ex, OP_RENDER_ENABLE, &off);
  EXPECT_EQ(ex->render_disabled, 1);
  vk_exec_op_xfer(ex, OP_RENDER_ENABLE, &on);
  EXPECT_EQ(ex->render_disabled, 0);
  const u64 a = guest(64);
  put(a, 1), put(a + 16, 2);
  const p_render_cond rc{0, 0, a};
  // The state entry returns 1 for an op it handled. It applies the decision (1 and 2 differ, so
  // mode 0 disables rendering) and keeps the condition in the executor, without recording a
  // command.
  EXPECT_EQ(vk_exec_xfer_state(ex, OP_RENDER_COND, &rc), 1);
  EXPECT_EQ(ex->render_disabled, 1);
  EXPECT_EQ(ex->has_render_cond, 1);
  EXPECT_EQ(ex->render_cond.addr, a);
  const p_draw d{};
  // A draw is not state: the entry returns 0 and leaves it to the caller.
  EXPECT_EQ(vk_exec_xfer_state(ex, OP_DRAW, &d), 0);
  EXPECT_TRUE(fake.take().empty());
}

// A plan entry pairs the address of a payload with its decision: 0 skips, -1 leaves it to be
// evaluated when the op runs. Since memory says render, a skip can come only from the plan.
TEST_F(QueryTest, DecisionsTakenAheadAreUsedInOrder) {
  const u64 a = guest(64);
  put(a, 3), put(a + 16, 3);  // equal: mode 0 would render
  const p_render_cond first{0, 0, a}, second{0, 0, a};
  const VkCondPlanned plan[] = {{&first, 0}, {&second, -1}};
  vk_exec_cond_use(plan, 2);
  vk_exec_op_xfer(ex, OP_RENDER_COND, &first);
  EXPECT_EQ(ex->render_disabled, 1);  // the planned 0
  vk_exec_op_xfer(ex, OP_RENDER_COND, &second);
  EXPECT_EQ(ex->render_disabled, 0);  // undecided: evaluated now
  // With the plan dropped, the first payload is evaluated from memory again: 3 equals 3, so it now
  // renders.
  vk_exec_cond_use(nullptr, 0);
  vk_exec_op_xfer(ex, OP_RENDER_COND, &first);
  EXPECT_EQ(ex->render_disabled, 0);
}

// The setting is the number of lines left to print. With 1, the first conditional is traced and
// the second stays silent.
TEST_F(QueryTest, CondTraceLinesCountDown) {
  setenv("KZV_COND_TRACE", "1", 1);
  report_test_reset();
  const u64 a = guest(64);
  put(a, 3), put(a + 16, 4);
  testing::internal::CaptureStderr();
  cond(1, a);
  cond(1, a);
  const std::string log = testing::internal::GetCapturedStderr();
  unsetenv("KZV_COND_TRACE");
  char addr[32];
  snprintf(addr, sizeof addr, "%#llx", (unsigned long long)a);
  const std::string line = std::string(" addr ") + addr + " mode 1 words 1 1 x 3 y 4 -> render";
  EXPECT_NE(log.find("cond: f"), std::string::npos) << log;
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // The first and last match fall at the same position only if there is a single line.
  EXPECT_EQ(log.find("cond:"), log.rfind("cond:")) << log;
}

// ---- The planner ----

TEST_F(QueryTest, PlannerCountsEarlierReportsOfTheSubmission) {
  // The planner decides before the submission runs, so it has to remember which addresses earlier
  // ops of that submission will report to. The pair at a differs (1 and 2), the pair at b is equal
  // (6 and 6).
  const u64 a = guest(1024), b = guest(2048);
  put(a, 1), put(a + 16, 2), put(b, 6), put(b + 16, 6);
  VkCondPlan cp{};
  const p_render_cond ca0{0, 0, a}, ca1{1, 0, a}, cb0{0, 0, b}, cb1{1, 0, b};
  // Nothing reported yet: guest memory decides.
  EXPECT_EQ(vk_exec_cond_plan(&cp, OP_RENDER_COND, &ca0), 0);
  EXPECT_EQ(vk_exec_cond_plan(&cp, OP_RENDER_COND, &ca1), 1);
  EXPECT_EQ(vk_exec_cond_plan(&cp, OP_RENDER_COND, &cb0), 1);
  // Timestamps reported earlier in the submission count as 0.
  const p_report_counter ta{CTR_TIMESTAMP, a}, ta16{CTR_TIMESTAMP, a + 16};
  // A report yields no decision, hence -1, but its address is added to the plan.
  EXPECT_EQ(vk_exec_cond_plan(&cp, OP_REPORT_COUNTER, &ta), -1);
  EXPECT_EQ(vk_exec_cond_plan(&cp, OP_REPORT_COUNTER, &ta16), -1);
  EXPECT_EQ(cp.n, 2);
  // Memory still holds 1 and 2, yet both words are now noted as reported and compare as 0 and 0.
  // Both answers for a are therefore the reverse of the ones above.
  EXPECT_EQ(vk_exec_cond_plan(&cp, OP_RENDER_COND, &ca0), 1);
  EXPECT_EQ(vk_exec_cond_plan(&cp, OP_RENDER_COND, &ca1), 0);
  // Samples passed are unknown: render.
  const p_report_counter sb{CTR_SAMPLES_PASSED, b};
  // Only the first word of b is reported. One unknown word is enough to render in both modes, even
  // though b + 16 can still be read.
  vk_exec_cond_plan(&cp, OP_REPORT_COUNTER, &sb);
  EXPECT_EQ(vk_exec_cond_plan(&cp, OP_RENDER_COND, &cb1), 1);
  EXPECT_EQ(vk_exec_cond_plan(&cp, OP_RENDER_COND, &cb0), 1);
  // Unresolvable reports are not noted; other ops are not the planner's.
  const p_report_counter bad{CTR_TIMESTAMP, 0x10};
  // The address lies in no pool, so the count stays at 3: two timestamps and one sample count.
  vk_exec_cond_plan(&cp, OP_REPORT_COUNTER, &bad);
  EXPECT_EQ(cp.n, 3);
  const p_draw d{};
  EXPECT_EQ(vk_exec_cond_plan(&cp, OP_DRAW, &d), -1);
  EXPECT_TRUE(warns().empty());
}

// Of 300 reports the oldest 300 - 256 = 44 are dropped. The rest keep their order, so entry 0 is
// report 44 and entry 255 is report 299.
TEST_F(QueryTest, PlannerKeepsTheNewest256Reports) {
  VkCondPlan cp{};
  for (int i = 0; i < 300; i++) {
    const p_report_counter r{CTR_TIMESTAMP, guest(16 * (u64)i)};
    vk_exec_cond_plan(&cp, OP_REPORT_COUNTER, &r);
  }
  EXPECT_EQ(cp.n, 256);
  EXPECT_EQ(cp.addr[0], guest(16 * 44));
  EXPECT_EQ(cp.addr[255], guest(16 * 299));
}

// ---- Again ----

TEST_F(QueryTest, AgainIgnoresEventsAndReports) {
  u32 word32 = 0;
  const p_signal_event ev{&word32, 1, 5};
  // While this is on, ops are being run a second time. Signalling or reporting again would repeat
  // writes the guest can see, so nothing may be queued for completion.
  vk_exec_xfer_again(1);
  vk_exec_op_xfer(ex, OP_SIGNAL_EVENT, &ev);
  report(CTR_TIMESTAMP, guest(0));
  EXPECT_TRUE(held().empty());
  vk_exec_xfer_again(0);
  // The event adds 5 each time it runs, so two signals give 10. The ignored one above would have
  // made it 15.
  vk_exec_op_xfer(ex, OP_SIGNAL_EVENT, &ev);
  vk_exec_op_xfer(ex, OP_SIGNAL_EVENT, &ev);
  // With the second field 0 the value replaces the word instead of being added: 40, not 50.
  const p_signal_event wr{&word32, 0, 40};
  complete();
  EXPECT_EQ(word32, 10u);
  vk_exec_op_xfer(ex, OP_SIGNAL_EVENT, &wr);
  complete();
  EXPECT_EQ(word32, 40u);
}

// ---- Counter reports ----

TEST_F(QueryTest, TimestampReportWrittenAtCompletion) {
  const u64 a = guest(128);
  // The marker 77 shows that nothing is written before completion. Afterwards the first word is 0
  // and the time is in the second.
  put(a, 77), put(a + 8, 77);
  report(CTR_TIMESTAMP, a);
  EXPECT_EQ(word(a), 77u);
  now = 5555;
  complete();
  EXPECT_EQ(word(a), 0u);
  EXPECT_EQ(word(a + 8), 5555u);
}

// Reports of one command buffer move together, so their newest time lands on the completion time
// and their distances stay. For a and b the shift is 1000 - 150 = 850, giving 950 and 1000; c is
// alone in its group and moves by 100.
TEST_F(QueryTest, GroupedTimestampsMoveToTheGpuEnd) {
  at_submit = 1;
  setenv("KZV_REPORT_GPU_END", "1", 1);
  report_test_reset();
  const u64 a = guest(128), b = guest(160), c = guest(192);
  // The times are already in memory when the reports are recorded; completion only moves them.
  put(a + 8, 100), put(b + 8, 150);
  report(CTR_TIMESTAMP, a);
  report(CTR_TIMESTAMP, b);
  ex->fence = 11;  // another command buffer: another group
  put(c + 8, 900);
  report(CTR_TIMESTAMP, c);
  now = 1000;
  complete();
  unsetenv("KZV_REPORT_GPU_END");
  EXPECT_EQ(word(a + 8), 950u);
  EXPECT_EQ(word(b + 8), 1000u);
  EXPECT_EQ(word(c + 8), 1000u);
}

TEST_F(QueryTest, ReportOutsideEveryPoolIsSkippedNotFatal) {
  reset();
  pass(1);
  report(CTR_SAMPLES_PASSED, 0x2000);
  report(CTR_TIMESTAMP, 0x3000);
  ASSERT_EQ(warns().size(), 2u);
  EXPECT_EQ(warns()[0].second, "counter report at 0x2000 is in no memory pool: skipped");
  EXPECT_EQ(warns()[1].second, "counter report at 0x3000 is in no memory pool: skipped");
  EXPECT_TRUE(held().size() == 2u);  // the reset's segment and the report's
  // The samples-passed segment closed without an address; its slot is freed at completion.
  samples_per_query = 3;
  complete();
  // The pass was still counted although its report had nowhere to go: one query of 3 samples is in
  // the running count.
  EXPECT_EQ(oq_count_now(), 3u);
  EXPECT_EQ(oq_busy_slots(), 0);
  EXPECT_EQ(vk_exec_oq_busy(), 0);
}

// ---- Samples passed ----

TEST_F(QueryTest, NoDrawsSinceTheResetReportsZero) {
  const u64 a = guest(64);
  // The marker 99 tells a written 0 from a report that was never written.
  put(a, 99);
  reset();
  // State 1 means draws are being counted; a report ends that, and the state returns to 0.
  EXPECT_EQ(vk_exec_oq_state(), 1);
  pass(0);
  report(CTR_SAMPLES_PASSED, a);
  EXPECT_EQ(vk_exec_oq_state(), 0);
  complete();
  EXPECT_EQ(word(a), 0u);
  EXPECT_EQ(word(a + 8), now);
}

// A query spans a pass, not a draw: 3 and 2 draws give two queries. At 20 samples each the report
// is 40, where a query per draw would give 100.
TEST_F(QueryTest, OneQueryPerPassSummedIntoTheReport) {
  const u64 a = guest(64);
  reset();
  pass(3);
  pass(2);
  std::vector<FakeCall> got = fake.take();
  EXPECT_EQ(names(got), (std::vector<std::string>{"BeginQuery", "EndQuery", "BeginQuery", "EndQuery"}));
  EXPECT_EQ(vk_exec_oq_busy(), 1);
  report(CTR_SAMPLES_PASSED, a);
  samples_per_query = 20;
  complete();
  EXPECT_EQ(word(a), 40u);
  EXPECT_EQ(oq_busy_slots(), 0);
}

// Draws that found no free slot were never measured, so a sum of 0 would claim they were
// invisible. The report is raised to 1 even though each scripted query returns 0.
TEST_F(QueryTest, FullRingReportsAtLeastOne) {
  const u64 a = guest(64);
  reset();
  for (u32 i = 0; i < OQ_SLOTS; i++) pass(1);
  EXPECT_EQ(oq_busy_slots(), (int)OQ_SLOTS);
  // Drops the calls of the passes that filled the ring, so the next check sees just the one extra
  // pass.
  fake.clear();
  pass(1);  // every slot still waits for its report
  EXPECT_TRUE(fake.take().empty());
  ASSERT_EQ(warns().size(), 1u);
  EXPECT_EQ(warns()[0].second, "occlusion query ring full: draws left uncounted");
  report(CTR_SAMPLES_PASSED, a);
  samples_per_query = 0;
  complete();
  EXPECT_EQ(word(a), 1u);
  EXPECT_EQ(oq_busy_slots(), 0);
}

// A result that cannot be read adds 1, so that nothing visible is reported as hidden: two passes
// give 2.
TEST_F(QueryTest, UnavailableResultsCountAsVisible) {
  const u64 a = guest(64);
  reset();
  pass(1);
  pass(1);
  report(CTR_SAMPLES_PASSED, a);
  available = 0;
  testing::internal::CaptureStderr();
  complete();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(word(a), 2u);
  EXPECT_NE(log.find("not available after its fence, counted as visible"), std::string::npos) << log;
}

// The first report stops counting; a second one without a reset shows that the guest expects a
// running total. Counting then stays on: a and b both get the first pass (4), and c gets both
// passes (4 + 4 = 8).
TEST_F(QueryTest, TwoReportsWithoutAResetKeepCounting) {
  const u64 a = guest(64), b = guest(96), c = guest(128);
  reset();
  pass(1);
  testing::internal::CaptureStderr();
  report(CTR_SAMPLES_PASSED, a);
  EXPECT_EQ(vk_exec_oq_state(), 0);  // counting stopped
  report(CTR_SAMPLES_PASSED, b);
  EXPECT_EQ(vk_exec_oq_state(), 1);  // counting on for good
  pass(1);
  report(CTR_SAMPLES_PASSED, c);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(vk_exec_oq_state(), 1);
  const std::string line = "vk: samples passed reported twice without a reset: counting every draw from now on";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
  samples_per_query = 4;
  complete();
  EXPECT_EQ(word(a), 4u);
  EXPECT_EQ(word(b), 4u);
  EXPECT_EQ(word(c), 8u);
}

// Without the feature no query is recorded at all, but the report is still written, with 0 and a
// time, so a guest waiting for it is not left with the old contents.
TEST_F(QueryTest, WithoutHostQueryResetSamplesPassedReportZero) {
  host_reset = 0;
  const u64 a = guest(64);
  put(a, 99);
  testing::internal::CaptureStderr();
  reset();
  pass(2);
  report(CTR_SAMPLES_PASSED, a);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("vk: no hostQueryReset: samples-passed counters report 0"), std::string::npos) << log;
  EXPECT_TRUE(fake.take().empty());
  complete();
  EXPECT_EQ(word(a), 0u);
  EXPECT_EQ(word(a + 8), now);
}

// The pending ring is written by recording threads and read by the deciding thread: both under
// its lock (a race the thread sanitizer reports otherwise).
TEST_F(QueryTest, PendingRingReadWhileWritten) {
  const u64 a = guest(64);
  // No fence value is reached, so the entries the writer adds under fence 50 all stay pending
  // during the race.
  fence_done = 0;
  std::thread w([&] {
    // The writer cycles through 64 addresses from offset 4096 up, never a itself, so the reader
    // must find nothing however the threads interleave.
    for (int i = 0; i < 20000; i++) pending_add(guest(4096 + 16 * (u64)(i % 64)), 50, 0);
  });
  int found = 0;
  for (int i = 0; i < 20000; i++) {
    int unknown = 0;
    found += pending_find(a, &unknown);
  }
  w.join();
  EXPECT_EQ(found, 0);
  // The last argument marks the value as unknown, and the lookup hands that back through its out
  // parameter.
  pending_add(a, 50, 1);
  int unknown = 0;
  EXPECT_EQ(pending_find(a, &unknown), 1);
  EXPECT_EQ(unknown, 1);
  // Reaching the entry's fence ends its pending state without removing it by hand.
  fence_done = 50;
  EXPECT_EQ(pending_find(a, &unknown), 0);
}

}  // namespace
