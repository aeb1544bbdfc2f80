// Command buffers: the record, the host buffer, the console byte counts, memory callbacks,
// Begin/End, inline use of recordings and the entries that record beside them.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/api/qgx_submit.h"
#include "tests/gfx/cmd/cmd_helpers.h"

std::vector<MemCall> mem_calls;

namespace {

constexpr u64 CB = 0x71000000, CB_DATA = 0x5555;

TEST_F(CmdTest, InitializeWritesTheRecordOverAnyContent) {
  alignas(16) u8 obj[160];
  memset(obj, 0xAB, sizeof obj);
  EXPECT_EQ(qcall(qgxp_qgxCommandBufferInitialize, {(u64)obj, 0x42}), 1u);
  const cmd_t *o = (const cmd_t *)obj;
  EXPECT_EQ(o->magic, QGX_CMD_MAGIC);
  EXPECT_EQ(o->dev, 0x42u);
  EXPECT_EQ(o->inline_cur, ~0ull);
  EXPECT_EQ(o->inline_end, 0u);
  EXPECT_EQ(o->seg, nullptr);
  for (size_t i = sizeof(cmd_t); i < sizeof obj; i++) EXPECT_EQ(obj[i], 0) << i;
  qcall(qgxp_qgxCommandBufferFinalize, {(u64)obj});
  EXPECT_EQ(o->magic, 0u);
}

TEST_F(CmdTest, CallbackGettersReturnWhatWasSet) {
  CmdBuf b;
  qcall(qgxp_qgxCommandBufferSetMemoryCallback, {b.addr(), CB});
  qcall(qgxp_qgxCommandBufferSetMemoryCallbackData, {b.addr(), CB_DATA});
  EXPECT_EQ(qcall(qgxp_qgxCommandBufferGetMemoryCallback, {b.addr()}), CB);
  EXPECT_EQ(qcall(qgxp_qgxCommandBufferGetMemoryCallbackData, {b.addr()}), CB_DATA);
}

// What a recording cycle calls back, by the command buffer's memory and disable bits.
TEST_F(CmdTest, MemoryCallbacksByMemoryAndDisableBits) {
  struct Row {
    const char *what;
    u64 cb;
    u64 cmd_mem, ctl_mem;
    int cmd_enabled, ctl_enabled;  // -1: not called
    std::vector<std::pair<u64, u64>> calls;  // {event, min}
  } rows[] = {
      {"no memory at all", CB, 0, 0, -1, -1, {{0, 512}, {1, 256}}},
      {"both memories", CB, 0x10000, 0x1000, -1, -1, {}},
      {"no callback", 0, 0, 0, -1, -1, {}},
      {"command callback disabled", CB, 0, 0, 0, -1, {{1, 256}}},
      {"control callback disabled", CB, 0, 0, -1, 0, {{0, 512}}},
      {"disabled and enabled again", CB, 0, 0, 1, 1, {{0, 512}, {1, 256}}},
      // The second argument is a boolean: only its low byte counts.
      {"boolean from the low byte", CB, 0, 0, 0x100, 0x100, {}},
  };
  for (const Row &r : rows) {
    CmdBuf b;
    mem_calls.clear();
    qcall(qgxp_qgxCommandBufferSetMemoryCallback, {b.addr(), r.cb});
    qcall(qgxp_qgxCommandBufferSetMemoryCallbackData, {b.addr(), CB_DATA});
    if (r.cmd_mem) b.command_memory(r.cmd_mem);
    if (r.ctl_mem) b.control_memory(0x7000000, r.ctl_mem);
    for (int e : {0, 1}) {
      const int en = e ? r.ctl_enabled : r.cmd_enabled;
      if (en < 0) continue;
      auto fn = e ? qgxp_qgxCommandBufferSetControlMemoryCallbackEnabled
                  : qgxp_qgxCommandBufferSetCommandMemoryCallbackEnabled;
      if (en == 1) qcall(fn, {b.addr(), 0});
      qcall(fn, {b.addr(), (u64)en});
    }
    b.begin();
    b.draw(3);
    b.end();
    ASSERT_EQ(mem_calls.size(), r.calls.size()) << r.what;
    for (size_t i = 0; i < r.calls.size(); i++) {
      EXPECT_EQ(mem_calls[i].cb, r.cb) << r.what;
      EXPECT_EQ(mem_calls[i].cmdbuf, b.addr()) << r.what;
      EXPECT_EQ(mem_calls[i].event, r.calls[i].first) << r.what;
      EXPECT_EQ(mem_calls[i].min, r.calls[i].second) << r.what;
      EXPECT_EQ(mem_calls[i].data, CB_DATA) << r.what;
      // The command event comes right after BEGIN; the control event before END is appended.
      EXPECT_EQ(mem_calls[i].stream_bytes, r.calls[i].first == 0 ? 8u : 40u) << r.what;
    }
  }
}

TEST_F(CmdTest, InitializeForgetsTheDisableBits) {
  CmdBuf b;
  qcall(qgxp_qgxCommandBufferSetCommandMemoryCallbackEnabled, {b.addr(), 0});
  qcall(qgxp_qgxCommandBufferInitialize, {b.addr(), 0});
  qcall(qgxp_qgxCommandBufferSetMemoryCallback, {b.addr(), CB});
  b.begin();
  ASSERT_EQ(mem_calls.size(), 1u);
  EXPECT_EQ(mem_calls[0].event, 0u);
}

// The callback may add memory: the recording goes on with it.
TEST_F(CmdTest, CallbackMayAddControlMemory) {
  static u64 ctl_added;
  qgx_cmd_set_mem_call([](Cpu *, u64, u64 cmdbuf, u64 event, u64, u64) {
    if (event == 1) qcall(qgxp_qgxCommandBufferAddControlMemory, {cmdbuf, 0x7100000, 0x100});
    ctl_added += event;
  });
  CmdBuf b;
  qcall(qgxp_qgxCommandBufferSetMemoryCallback, {b.addr(), CB});
  b.command_memory(0x1000);
  b.begin();
  b.end();
  EXPECT_EQ(ctl_added, 1u);
  EXPECT_EQ(qcall(qgxp_qgxCommandBufferGetControlMemoryUsed, {b.addr()}), 64u);
  EXPECT_EQ(qcall(qgxp_qgxCommandBufferGetControlMemoryFree, {b.addr()}), 0x100u - 64);
}

TEST_F(CmdTest, CommandBytesCountRecordsButNotBeginAndEnd) {
  CmdBuf b;
  auto used = [&] { return qcall(qgxp_qgxCommandBufferGetCommandMemoryUsed, {b.addr()}); };
  auto free_ = [&] { return qcall(qgxp_qgxCommandBufferGetCommandMemoryFree, {b.addr()}); };
  b.begin();
  b.draw(1);
  EXPECT_EQ(used(), 0u);  // no command memory: nothing is used of it
  EXPECT_EQ(free_(), 0u);
  b.end();
  b.command_memory(0x10000);
  EXPECT_EQ(qcall(qgxp_qgxCommandBufferGetCommandMemorySize, {b.addr()}), 0x10000u);
  b.begin();
  b.draw(1);
  EXPECT_EQ(used(), 32u);
  EXPECT_EQ(free_(), 65504u);
  b.end();
  EXPECT_EQ(used(), 32u);
  EXPECT_EQ(free_(), 65504u);
  // A console command of another size replaces the record's contribution.
  b.begin();
  b.draw(1);
  cmd_hw_fix(&b.rec, 12);
  EXPECT_EQ(used(), 44u);
  EXPECT_EQ(b.rec.cmd_used, 8u + 32 + 8 + 8 + 32);
  // More than the command memory: used is capped, free stays at 0.
  b.command_memory(40);
  b.draw(1);
  b.draw(1);
  EXPECT_EQ(used(), 40u);
  EXPECT_EQ(free_(), 0u);
  b.end();
}

// Two recordings with 128 bytes of control memory claim offsets 0 and 64; a third wraps to 0.
TEST_F(CmdTest, ControlBytesCountSixtyFourPerRecording) {
  CmdBuf b;
  b.control_memory(0x7200000, 128);
  auto q = [&](void (*fn)(Cpu *)) { return qcall(fn, {b.addr()}); };
  const u64 want[][2] = {{64, 64}, {128, 0}, {128, 0}};
  for (const auto &w : want) {
    b.begin();
    b.end();
    EXPECT_EQ(q(qgxp_qgxCommandBufferGetControlMemoryUsed), w[0]);
    EXPECT_EQ(q(qgxp_qgxCommandBufferGetControlMemoryFree), w[1]);
  }
  EXPECT_EQ(q(qgxp_qgxCommandBufferGetControlMemorySize), 128u);
  EXPECT_EQ(b.rec.ctl_used, 192u);
}

TEST_F(CmdTest, TenRecordingsReuseTheHostBuffer) {
  CmdBuf b;
  b.command_memory(0x10000);
  b.control_memory(0x7300000, 0x1000);
  std::vector<u64> handles;
  u8 *seg = nullptr;
  for (int i = 0; i < 10; i++) {
    b.begin();
    if (i == 0) seg = b.rec.seg;
    EXPECT_EQ(b.rec.seg, seg);
    EXPECT_EQ(b.rec.cur, seg + 8);
    b.draw(i);
    u64 h = b.end();
    for (u64 earlier : handles) EXPECT_NE(h, earlier);
    handles.push_back(h);
  }
  EXPECT_EQ(b.rec.end - b.rec.seg, (ptrdiff_t)CMD_BUF_MIN);
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(ops_of((const void *)handles[i]), (std::vector<u32>{OP_BEGIN, OP_DRAW, OP_END}));
    EXPECT_EQ(((const p_draw *)((const u8 *)handles[i] + 16))->count, i);
    EXPECT_EQ(qgx_handle_bytes(handles[i]), 48u);
  }
}

// Records before BeginRecording go into the buffer too; growth keeps what was written.
TEST_F(CmdTest, HostBufferGrowsByDoublingAndKeepsItsRecords) {
  CmdBuf b;
  b.draw(7);
  EXPECT_EQ(b.rec.end - b.rec.seg, (ptrdiff_t)CMD_BUF_MIN);
  b.begin();
  b.draw(9);
  static u8 data[100000];
  for (size_t i = 0; i < sizeof data; i++) data[i] = (u8)(i * 7);
  qcall(qgxp_qgxCommandBufferUpdateUniformBuffer, {b.addr(), 0x5000000, 0x100000, 0x40, sizeof data, (u64)data});
  EXPECT_EQ(b.rec.end - b.rec.seg, (ptrdiff_t)(2 * CMD_BUF_MIN));
  u64 h = b.end();
  EXPECT_EQ(ops_of((const void *)h), (std::vector<u32>{OP_BEGIN, OP_DRAW, OP_UPDATE_UB, OP_END}));
  const p_update_ub *u = (const p_update_ub *)((const u8 *)h + 8 + 32 + 8);
  EXPECT_EQ(u->dst, 0x5000040u);
  EXPECT_EQ(u->size, sizeof data);
  EXPECT_EQ(memcmp(u->data, data, sizeof data), 0);
  EXPECT_EQ(((const p_draw *)((const u8 *)h + 16))->count, 9);
}

TEST_F(CmdTest, SecondBeginStartsOverWithALine) {
  CmdBuf b;
  b.begin();
  b.draw(1);
  b.begin();
  EXPECT_EQ(b.rec.cur, b.rec.seg + 8);
  EXPECT_EQ(qcall(qgxp_qgxCommandBufferIsRecording, {b.addr()}), 1u);
  EXPECT_EQ(ops_of((const void *)b.end()), (std::vector<u32>{OP_BEGIN, OP_END}));
  EXPECT_EQ(qcall(qgxp_qgxCommandBufferIsRecording, {b.addr()}), 0u);
}

TEST_F(CmdTest, CallCommandsInlinesTheRecordsBetweenBeginAndEnd) {
  CmdBuf a, b;
  a.begin();
  a.draw(1);
  a.draw(2);
  const u64 ha = a.end();
  a.begin();
  const u64 empty = a.end();
  EXPECT_EQ(qgx_handle_bytes(empty), 16u);

  b.command_memory(0x10000);
  b.begin();
  b.draw(3);
  const u64 before_hw = b.rec.hw_used, before_cmd = b.rec.cmd_used;
  const u64 list[] = {ha, empty, ha};
  qcall(qgxp_qgxCommandBufferCallCommands, {b.addr(), 3, (u64)list});
  EXPECT_EQ(b.rec.hw_used - before_hw, 128u);
  EXPECT_EQ(b.rec.cmd_used - before_cmd, 128u);
  EXPECT_EQ(b.rec.last_rec, 0u);
  // Nothing for a count of 0 or less, whatever the array.
  qcall(qgxp_qgxCommandBufferCopyCommands, {b.addr(), 0, 0});
  qcall(qgxp_qgxCommandBufferCopyCommands, {b.addr(), 0xFFFFFFFF, 0});
  qcall(qgxp_qgxCommandBufferCopyCommands, {b.addr(), 1, (u64)&empty});
  const u64 hb = b.end();
  EXPECT_EQ(ops_of((const void *)hb), (std::vector<u32>{OP_BEGIN, OP_DRAW, OP_DRAW, OP_DRAW, OP_DRAW, OP_DRAW, OP_END}));
  const int counts[] = {3, 1, 2, 1, 2};
  const u8 *p = (const u8 *)hb + 8;
  for (int c : counts) {
    EXPECT_EQ(((const p_draw *)(p + 8))->count, c);
    p += 32;
  }
  // The inline use stamps the copy with the current submit count; the copy is unchanged.
  EXPECT_EQ(qgx_copy_prefix(ha)->used_at, qgx_submit_count());
  EXPECT_EQ(ops_of((const void *)ha), (std::vector<u32>{OP_BEGIN, OP_DRAW, OP_DRAW, OP_END}));
}

// ---- The entries that record beside the command buffer ----

TEST_F(CmdTest, EventCounterAndCopyRecords) {
  CmdBuf b;
  u32 word = 0;
  alignas(8) u8 event[64] = {};
  u32 *wp = &word;
  memcpy(event, &QGX_EVENT_MAGIC, sizeof QGX_EVENT_MAGIC);
  memcpy(event + 8, &wp, sizeof wp);
  b.begin();
  qcall(qgxp_qgxCommandBufferSignalEvent, {b.addr(), (u64)event, 0x100000001ull, 7, 9, 0xFFFFFFFF00000005ull});
  qcall(qgxp_qgxCommandBufferResetCounter, {b.addr(), 0xAAAAAAAA00000003ull});
  qcall(qgxp_qgxCommandBufferReportCounter, {b.addr(), 1, 0x6000010});
  qcall(qgxp_qgxCommandBufferCopyBufferToBuffer, {b.addr(), 0x6000000, 0x6001000, 0x80, 3});
  const u64 h = b.end();
  const u8 *p = (const u8 *)h + 8;
  const op_hdr *hd = (const op_hdr *)p;
  ASSERT_EQ(hd->op, OP_SIGNAL_EVENT);
  EXPECT_EQ(hd->size, 24u);
  const p_signal_event *se = (const p_signal_event *)(hd + 1);
  EXPECT_EQ(se->val, &word);
  EXPECT_EQ(se->mode, 1u);
  EXPECT_EQ(se->value, 5u);
  hd = qgx_op_next(hd);
  ASSERT_EQ(hd->op, OP_RESET_COUNTER);
  EXPECT_EQ(((const p_reset_counter *)(hd + 1))->type, 3u);
  hd = qgx_op_next(hd);
  ASSERT_EQ(hd->op, OP_REPORT_COUNTER);
  EXPECT_EQ(((const p_report_counter *)(hd + 1))->type, 1u);
  EXPECT_EQ(((const p_report_counter *)(hd + 1))->addr, 0x6000010u);
  hd = qgx_op_next(hd);
  ASSERT_EQ(hd->op, OP_COPY_B2B);
  EXPECT_EQ(hd->size, 32u);
  const p_copy_b2b *cp = (const p_copy_b2b *)(hd + 1);
  EXPECT_EQ(cp->src, 0x6000000u);
  EXPECT_EQ(cp->dst, 0x6001000u);
  EXPECT_EQ(cp->size, 0x80u);
}

TEST_F(CmdTest, UniformUpdateRecordSizes) {
  static u8 data[QGX_UPDATE_UB_MAX];
  data[0] = 0x5A;
  data[QGX_UPDATE_UB_MAX - 1] = 0xA5;
  struct Row {
    u64 size;
    u64 record;
  } rows[] = {{0, 24}, {1, 32}, {8, 32}, {9, 40}, {QGX_UPDATE_UB_MAX, QGX_UPDATE_UB_MAX + 24}};
  for (const Row &r : rows) {
    CmdBuf b;
    qcall(qgxp_qgxCommandBufferUpdateUniformBuffer, {b.addr(), 0x9000, 0x100, 0, r.size, (u64)data});
    const op_hdr *h = (const op_hdr *)b.rec.seg;
    EXPECT_EQ(h->op, OP_UPDATE_UB);
    EXPECT_EQ(h->size, r.record) << r.size;
    EXPECT_EQ(b.rec.cur - b.rec.seg, (ptrdiff_t)r.record);
    const p_update_ub *u = (const p_update_ub *)(h + 1);
    if (r.size) EXPECT_EQ(u->data[r.size - 1], data[r.size - 1]);
    // The padding behind the data is zero.
    for (u64 i = 24 + r.size; i < r.record; i++) EXPECT_EQ(((const u8 *)h)[i], 0) << r.size;
  }
}

// Offset and size as the game passes them (32-bit values in 64-bit registers).
TEST_F(CmdTest, PushConstantsAreCutToTheSpace) {
  static u8 data[512];
  for (int i = 0; i < 512; i++) data[i] = (u8)(i + 1);
  struct Row {
    const char *what;
    void (*fn)(Cpu *);
    u64 stage, offset, size;
    u32 record;  // 0: nothing recorded
    i32 want_stage, want_size;
  } rows[] = {
      {"inside", qgxp_qgxCommandBufferPushGraphicsConstants, 1, 16, 32, 56, 1, 32},
      {"offset 300", qgxp_qgxCommandBufferPushGraphicsConstants, 1, 300, 4, 0, 0, 0},
      {"offset 256", qgxp_qgxCommandBufferPushGraphicsConstants, 1, 256, 4, 0, 0, 0},
      {"cut at the end", qgxp_qgxCommandBufferPushGraphicsConstants, 1, 200, 100, 80, 1, 56},
      {"cut to 6 bytes", qgxp_qgxCommandBufferPushGraphicsConstantsDeferred, 2, 250, 100, 32, 2, 6},
      {"stage low three bits", qgxp_qgxCommandBufferPushGraphicsConstants, 13, 0, 4, 32, 5, 4},
      {"compute stage", qgxp_qgxCommandBufferPushComputeConstants, 0x77, 8, 8, 32, 5, 8},
      {"compute deferred", qgxp_qgxCommandBufferPushComputeConstantsDeferred, 0, 0, 256, 280, 5, 256},
      {"size 0: a record without data", qgxp_qgxCommandBufferPushGraphicsConstants, 1, 0, 0, 24, 1, 0},
      {"negative size: a record without data", qgxp_qgxCommandBufferPushGraphicsConstants, 1, 0, 0xFFFFFFF0, 24, 1, 0},
      {"negative offset", qgxp_qgxCommandBufferPushGraphicsConstants, 1, 0xFFFFFFF8, 16, 0, 0, 0},
      {"negative offset in 64 bits", qgxp_qgxCommandBufferPushComputeConstants, 0, ~0ull - 63, 64, 0, 0, 0},
      {"offset with high garbage", qgxp_qgxCommandBufferPushGraphicsConstants, 1, 0xFFFFFFFF00000004ull, 4, 32, 1, 4},
  };
  for (const Row &r : rows) {
    CmdBuf b;
    b.begin();
    qcall(r.fn, {b.addr(), r.stage, r.offset, r.size, (u64)data});
    const op_hdr *h = (const op_hdr *)(b.rec.seg + 8);
    if (!r.record) {
      EXPECT_EQ(b.rec.cur, b.rec.seg + 8) << r.what;
      continue;
    }
    ASSERT_EQ(b.rec.cur, b.rec.seg + 8 + r.record) << r.what;
    EXPECT_EQ(h->op, OP_PUSH_CONST) << r.what;
    EXPECT_EQ(h->size, r.record) << r.what;
    const p_push_const *p = (const p_push_const *)(h + 1);
    EXPECT_EQ(p->stage, r.want_stage) << r.what;
    EXPECT_EQ(p->offset, (i32)(u32)r.offset) << r.what;
    EXPECT_EQ(p->size, r.want_size) << r.what;
    EXPECT_EQ(p->pad_, 0) << r.what;
    EXPECT_EQ(memcmp(p->data, data, (size_t)r.want_size), 0) << r.what;
  }
}

// ---- Fatal paths ----

void call_null_handle() {
  CmdBuf b;
  b.begin();
  const u64 h = 0;
  qcall(qgxp_qgxCommandBufferCallCommands, {b.addr(), 1, (u64)&h});
}
void copy_unknown_handle() {
  CmdBuf b;
  b.begin();
  static u64 fake[8];
  const u64 h = (u64)&fake[5];
  qcall(qgxp_qgxCommandBufferCopyCommands, {b.addr(), 1, (u64)&h});
}
void call_released_handle() {
  CmdBuf a, b;
  a.control_memory(0x7400000, 0x100);
  a.begin();
  const u64 h = a.end();
  a.control_memory(0x7400000, 0x100);
  b.begin();
  qcall(qgxp_qgxCommandBufferCallCommands, {b.addr(), 1, (u64)&h});
}
void call_null_array() {
  CmdBuf b;
  b.begin();
  qcall(qgxp_qgxCommandBufferCallCommands, {b.addr(), 2, 0});
}
void end_without_begin() {
  CmdBuf b;
  b.draw(1);
  b.end();
}
void end_twice() {
  CmdBuf b;
  b.begin();
  b.end();
  b.end();
}
void update_too_large() {
  CmdBuf b;
  qcall(qgxp_qgxCommandBufferUpdateUniformBuffer, {b.addr(), 0, 0, 0, QGX_UPDATE_UB_MAX + 1, 0});
}
// A writer that got a record's size wrong.
void record_size_12() {
  CmdBuf b;
  b.begin();
  b.draw(1);
  ((op_hdr *)(b.rec.seg + 8))->size = 12;
  b.end();
}
void record_reserved_call() {
  CmdBuf b;
  b.begin();
  cmd_rec(&b.rec, OP_CALL, sizeof(p_jump));
  b.end();
}
void record_end_inside() {
  CmdBuf b;
  b.begin();
  cmd_rec(&b.rec, OP_END, 0);
  b.draw(1);
  b.end();
}
// The last n bytes of a read-write page in front of a page without access.
const u8 *before_no_access(size_t n) {
  u8 *m = (u8 *)mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED || mprotect(m + 4096, 4096, PROT_NONE) != 0) abort();
  return m + 4096 - n;
}
void update_data_into_no_access() {
  CmdBuf b;
  qcall(qgxp_qgxCommandBufferUpdateUniformBuffer, {b.addr(), 0x6000000, 0x100, 0, 64, (u64)before_no_access(16)});
}
// The first handle is a live recording; the second would be read from the page without access.
void call_array_into_no_access() {
  CmdBuf a, b;
  a.begin();
  u64 *h = (u64 *)before_no_access(8);
  *h = a.end();
  b.begin();
  qcall(qgxp_qgxCommandBufferCallCommands, {b.addr(), 2, (u64)h});
}
// A signal of something that is no initialised event: nothing, or an event whose magic Finalize
// cleared while its word pointer stays behind.
void signal_null_event() {
  CmdBuf b;
  b.begin();
  qcall(qgxp_qgxCommandBufferSignalEvent, {b.addr(), 0, 0, 0, 0, 1});
}
void signal_finalized_event() {
  CmdBuf b;
  static u32 word;
  static ev_t ev = {0, 0, &word};
  b.begin();
  qcall(qgxp_qgxCommandBufferSignalEvent, {b.addr(), (u64)&ev, 0, 0, 0, 1});
}

class CmdFatal : public RxFatalCases {};
TEST_P(CmdFatal, EndsWithItsMessage) { expect_fatal_rx(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cmd, CmdFatal,
    ::testing::Values(
        RxFatal{"CallNullHandle", call_null_handle, "qgx: CallCommands with a null handle"},
        RxFatal{"CopyNeverRecorded", copy_unknown_handle,
                  "qgx: CopyCommands: command handle 0x[0-9a-f]+ is not a live recording \\(released or never recorded\\)"},
        RxFatal{"CallReleased", call_released_handle, "qgx: CallCommands: command handle 0x[0-9a-f]+ is not a live recording"},
        RxFatal{"CallNullArray", call_null_array, "qgx: CallCommands of 2 handles with a null array"},
        RxFatal{"EndWithoutBegin", end_without_begin, "qgx: EndRecording on command buffer 0x[0-9a-f]+, which does not record"},
        RxFatal{"EndTwice", end_twice, "which does not record"},
        RxFatal{"UpdateAbove16MiB", update_too_large, "qgx: UpdateUniformBuffer of 0x1000001 bytes"},
        RxFatal{"RecordSize12", record_size_12, "qgx: corrupt recording at 0x[0-9a-f]+ \\(op 25 size 12\\)"},
        RxFatal{"ReservedCall", record_reserved_call, "qgx: corrupt recording at 0x[0-9a-f]+ \\(op 3 size 16\\)"},
        RxFatal{"EndInside", record_end_inside, "qgx: recording at 0x[0-9a-f]+ ends at 16 of 56 bytes"},
        RxFatal{"UpdateDataIntoNoAccess", update_data_into_no_access,
                "qgx: UpdateUniformBuffer: data at 0x[0-9a-f]+ \\(64 bytes\\) is in no memory pool nor in committed "
                "guest memory"},
        RxFatal{"CallArrayIntoNoAccess", call_array_into_no_access,
                "qgx: CallCommands: handle array at 0x[0-9a-f]+ \\(16 bytes\\) is in no memory pool"},
        RxFatal{"SignalNullEvent", signal_null_event,
                "qgx: CommandBufferSignalEvent on \\(nil\\), which is not an initialized event"},
        RxFatal{"SignalFinalizedEvent", signal_finalized_event,
                "qgx: CommandBufferSignalEvent on 0x[0-9a-f]+, which is not an initialized event"}),
    rx_fatal_name);

}  // namespace
