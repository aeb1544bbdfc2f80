// The walk over op streams: END, JUMP, BEGIN and CALL, and the fatal ends of damaged streams.
// State ops only, so nothing is recorded and no device is needed.
#include <gtest/gtest.h>

#include <thread>

#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/core/core_int.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/mem/vk_mem.h"
#include "tests/support/fatal_case.h"
#include "tests/vk/exec/core/exec_stream.h"

namespace {

void scissor(ExecStream &s, i32 x) { s.put<p_scissor>(OP_SCISSOR)->x = x; }

VkExec fresh() {
  VkExec ex{};
  ex.barrier_at = ex.last_dispatch = ex.clear_run_at = -1;
  return ex;
}

// A chain of `calls` streams, each calling the next; the last sets the scissor to 77.
struct CallChain {
  std::vector<ExecStream> s;
  explicit CallChain(int calls) : s(calls + 1) {
    for (int i = calls; i >= 0; i--) {
      s[i].begin();
      if (i < calls)
        s[i].to(OP_CALL, s[i + 1].head());
      else
        scissor(s[i], 77);
      s[i].end();
    }
  }
};

TEST(ExecWalk, EndInACalledStreamReturnsToTheCaller) {
  ExecStream a, b;
  b.begin();
  b.put<p_depth_range>(OP_DEPTH_RANGE)->f = 0.5f;
  b.end();
  scissor(b, 9);  // behind END: never read
  a.begin();
  a.to(OP_CALL, b.head());
  scissor(a, 5);
  a.end();
  VkExec ex = fresh();
  walk(&ex, a.head(), 0);
  EXPECT_EQ(ex.scissor.x, 5);
  EXPECT_EQ(ex.depth_range[1], 0.5f);
}

TEST(ExecWalk, JumpContinuesAtItsTarget) {
  ExecStream a, b;
  b.put<p_depth_range>(OP_DEPTH_RANGE)->n = 0.25f;
  b.end();
  a.begin();
  scissor(a, 3);
  a.to(OP_JUMP, b.head());
  scissor(a, 4);  // jumped over
  a.end();
  VkExec ex = fresh();
  walk(&ex, a.head(), 0);
  EXPECT_EQ(ex.scissor.x, 3);
  EXPECT_EQ(ex.depth_range[0], 0.25f);
}

TEST(ExecWalk, EightNestedCallsWork) {
  CallChain c(8);
  VkExec ex = fresh();
  walk(&ex, c.s[0].head(), 0);
  EXPECT_EQ(ex.scissor.x, 77);
}

TEST(ExecWalk, CountsTheOpsItDispatches) {
  ExecStream a;
  a.begin();
  scissor(a, 1);
  scissor(a, 2);
  a.put<p_alpha_ref>(OP_ALPHA_REF);
  a.end();
  VkExec ex = fresh();
  vk_exec_op_pos_set(0);
  walk(&ex, a.head(), 0);
  EXPECT_EQ(vk_exec_op_pos(), 3u);
}

// A submission of no handles records nothing and leaves no recording behind.
TEST(ExecRecord, EmptySubmissionReturnsZero) {
  EXPECT_EQ(vk_exec_record(nullptr, nullptr, 0, 5), 0);
  EXPECT_EQ(vk_exec_recording_fence(), 0u);
}

TEST(ExecRecord, StateCarriesOverToTheNextSubmission) {
  ExecStream a, b;
  a.begin();
  scissor(a, 12);
  a.end();
  b.begin();
  b.end();
  u64 h = a.handle();
  EXPECT_EQ(vk_exec_record(nullptr, &h, 1, 3), 0);
  h = b.handle();
  EXPECT_EQ(vk_exec_record(nullptr, &h, 1, 4), 0);
  EXPECT_EQ(X.scissor.x, 12);
  EXPECT_EQ(X.has_scissor, 1);
  EXPECT_EQ(X.st_wmask[1], 255u);  // set up once on the first submission
  EXPECT_EQ(X.depth_range[1], 1.0f);
}

// The memory code's callers read the replay's recording fence once the replay is installed: the
// fence of this thread's recording, not the value the submission code set for the whole submit.
TEST(ExecRecord, RecordingFenceIsTheReplays) {
  vk_hooks_reset();
  vk_mem_install();
  vk_exec_install();
  vk_mem_recording(41);
  EXPECT_EQ(vk_hooks.exec_recording_fence(), 0u);
  VkExec ex = fresh();
  ex.fence = 9;
  x_cur = &ex;
  EXPECT_EQ(vk_hooks.exec_recording_fence(), 9u);
  u64 elsewhere = 99;
  std::thread t([&] { elsewhere = vk_hooks.exec_recording_fence(); });
  t.join();
  EXPECT_EQ(elsewhere, 0u);
  x_cur = nullptr;
  vk_mem_recording(0);
  vk_hooks_reset();
}

// The default accepted only empty streams; the replay takes state ops.
TEST(ExecRecord, InstalledReplayTakesStateOps) {
  vk_hooks_reset();
  vk_exec_install();
  ExecStream a;
  a.begin();
  scissor(a, 31);
  a.end();
  const u64 h = a.handle();
  EXPECT_EQ(vk_hooks.exec_record(nullptr, &h, 1, 6), 0u);
  EXPECT_EQ(X.scissor.x, 31);
  vk_hooks_reset();
}

class ExecWalkFatal : public FatalCases {};

const FatalCase kWalkFatal[] = {
    {"JumpToACorruptRecord",
     [] {
       static ExecStream a, b;
       b.raw(OP_SCISSOR, 12);
       a.begin();
       a.to(OP_JUMP, b.head());
       a.end();
       VkExec ex = fresh();
       walk(&ex, a.head(), 0);
     },
     "vk: corrupt command record at"},
    {"JumpToNothing",
     [] {
       static ExecStream a;
       a.begin();
       a.to(OP_JUMP, nullptr);
       VkExec ex = fresh();
       walk(&ex, a.head(), 0);
     },
     "vk: corrupt command record at"},
    {"NinthNestedCall",
     [] {
       static CallChain c(9);
       VkExec ex = fresh();
       walk(&ex, c.s[0].head(), 0);
     },
     "vk: command buffer calls nested deeper than 8"},
    {"NullHandle",
     [] {
       static ExecStream a;
       a.begin();
       a.end();
       const u64 h[2] = {a.handle(), 0};
       vk_exec_record(nullptr, h, 2, 1);
     },
     "vk: command handle 1 of a submission is null"},
    {"OpOfNoKnownKind",
     [] {
       static ExecStream a;
       a.begin();
       a.raw(52, 16);
       VkExec ex = fresh();
       walk(&ex, a.head(), 0);
     },
     "op 52 size 16"},
};
INSTANTIATE_TEST_SUITE_P(Walk, ExecWalkFatal, ::testing::ValuesIn(kWalkFatal), fatal_case_name);

}  // namespace

TEST_P(ExecWalkFatal, EndsTheProcess) { expect_fatal(GetParam()); }
