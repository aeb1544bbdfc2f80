// The recording entries for event waits, barriers, array draws, buffer fills and reported values:
// the record each call appends, read back from the command buffer's host stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu/cpu.h"
#include "gfx/qgx/api/qgx_api.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/procs/qgx_procs.h"
#include "gfx/qgx/procs/qgx_procs_int.h"
#include "tests/gfx/cmd/cmd_obj.h"
#include "tests/support/fatal_case.h"

namespace {

// The game's 64-byte event object with its record.
struct EvObj {
  alignas(16) union {
    ev_t rec;
    u8 bytes[64];
  };
  EvObj() : bytes{} {}
};

// Calls the entry point the procedure table holds for name with x0 = the command buffer and x1..
// the arguments, the upper halves of 32-bit arguments filled with junk as registers may hold it.
void call(const char *name, CmdObj &cmd, std::vector<u64> args) {
  GuestFn fn = qgx_proc_entry(name);
  ASSERT_NE(fn, nullptr) << name;
  ASSERT_NE(fn, qgx_default_entry) << name << " has no implementation";
  Cpu c{};
  c.x[0] = (u64)(uintptr_t)&cmd;
  for (size_t i = 0; i < args.size(); ++i) c.x[i + 1] = args[i];
  fn(&c);
}

constexpr u64 kJunk = 0xABCD000000000000ull;  // bits above a w register's 32

u32 word;  // the event word of the rows below

struct Row {
  const char *name;   // the entry, without the prefix
  std::vector<u64> args;
  u32 op;             // the op recorded
  std::vector<u8> payload;  // its payload bytes, exactly
};

template <typename T>
std::vector<u8> bytes_of(const T &v) {
  std::vector<u8> b(sizeof v);
  memcpy(b.data(), &v, sizeof v);
  return b;
}

std::vector<Row> rows(EvObj &ev) {
  return {
      {"qgxCommandBufferDrawArrays", {kJunk | 4, kJunk | 2, kJunk | 6}, OP_DRAW, bytes_of(p_draw{4, 2, 6, 0, 1})},
      {"qgxCommandBufferDrawArrays", {0, 0xFFFFFFFF, 3}, OP_DRAW, bytes_of(p_draw{0, -1, 3, 0, 1})},
      {"qgxCommandBufferBarrier", {kJunk | 3}, OP_BARRIER, bytes_of(p_barrier{3, 0})},
      {"qgxCommandBufferClearBuffer", {0xC200, 64, kJunk | 0xDEADBEEF}, OP_CLEAR_BUF,
       bytes_of(p_clear_buf{0xC200, 64, 0xDEADBEEF, 0})},
      // A reported value is a 4-byte fill of the value at the address.
      {"qgxCommandBufferReportValue", {kJunk | 7, 0xC300}, OP_CLEAR_BUF, bytes_of(p_clear_buf{0xC300, 4, 7, 0})},
      {"qgxCommandBufferWaitEvent", {(u64)(uintptr_t)&ev, kJunk | 1, kJunk | 0x55}, OP_WAIT_EVENT,
       bytes_of(p_wait_event{&word, 1, 0x55})},
  };
}

TEST(StateEntries, EachCallAppendsOneRecordWithItsPayload) {
  EvObj ev;
  ev.rec.magic = QGX_EVENT_MAGIC;
  ev.rec.val = &word;
  for (const Row &r : rows(ev)) {
    SCOPED_TRACE(r.name);
    CmdObj cmd;
    call(r.name, cmd, r.args);
    auto recs = cmd.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]->op, r.op);
    ASSERT_EQ(recs[0]->size, qgx_op_record_size(r.payload.size()));
    EXPECT_EQ(memcmp(qgx_op_payload(recs[0]), r.payload.data(), r.payload.size()), 0);
    // The host record counts as the console's bytes: these commands need no correction.
    EXPECT_EQ(cmd.rec.cmd_used, recs[0]->size);
    EXPECT_EQ(cmd.rec.hw_used, recs[0]->size);
  }
}

TEST(StateEntries, RecordsFollowEachOtherInCallOrder) {
  CmdObj cmd;
  call("qgxCommandBufferBarrier", cmd, {1});
  call("qgxCommandBufferWaitSync", cmd, {0x1234});
  call("qgxCommandBufferDrawArrays", cmd, {4, 0, 3});
  call("qgxCommandBufferBarrier", cmd, {2});
  auto recs = cmd.records();
  ASSERT_EQ(recs.size(), 3u) << "WaitSync records nothing";
  EXPECT_EQ(recs[0]->op, OP_BARRIER);
  EXPECT_EQ(recs[1]->op, OP_DRAW);
  EXPECT_EQ(recs[2]->op, OP_BARRIER);
  EXPECT_EQ(((const p_barrier *)qgx_op_payload(recs[2]))->bits, 2);
  EXPECT_EQ(cmd.rec.hw_used, 16u + 32u + 16u);
}

TEST(StateEntries, WaitSyncIsAcceptedWithoutARecord) {
  CmdObj cmd;
  call("qgxCommandBufferWaitSync", cmd, {0x1234});
  EXPECT_TRUE(cmd.records().empty());
  EXPECT_EQ(cmd.rec.hw_used, 0u);
}

// A wait on something that is not an initialised event ends the process with the object named,
// instead of recording a word pointer nobody can read.
const FatalCase kFatal[] = {
    {"null_event",
     [] {
       CmdObj cmd;
       call("qgxCommandBufferWaitEvent", cmd, {0, 1, 1});
     },
     "FATAL: qgx: CommandBufferWaitEvent on (nil), which is not an initialized event"},
    {"finalized_event",
     [] {
       static EvObj ev;  // magic 0, as Finalize leaves it
       ev.rec.val = &word;
       CmdObj cmd;
       call("qgxCommandBufferWaitEvent", cmd, {(u64)(uintptr_t)&ev, 1, 1});
     },
     "which is not an initialized event"},
};

class StateFatal : public FatalCases {};
TEST_P(StateFatal, Ends) { expect_fatal(GetParam()); }
INSTANTIATE_TEST_SUITE_P(StateEntries, StateFatal, ::testing::ValuesIn(kFatal), fatal_case_name);

}  // namespace
