// --probe-qgx command groups, first half: one recording holding every kind of command the probe
// records, parsed back op by op (record_all, parse_all), and a recording that inlines it through
// CallCommands.
#include <cstdio>
#include <cstring>

#include "gfx/qgx/api/qgx_api.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/api/qgx_submit.h"
#include "probes/qgx_probe_int.h"
#include "probes/qgx_probe_record.h"

namespace qprobe {

// Set by record_all and read by parse_all and probe_commands, which both return at once while it
// is zero. It has to stay live until the inlining probe has used it.
u64 first_handle;

// Both kinds of memory are attached before recording starts. Handles are tied to the control
// memory they were recorded in, so each recording that must stay live needs a control block of its
// own.
void begin(Obj<160> &cmd, u8 *control, u64 command_offset) {
  check(call_b("qgxCommandBufferInitialize", {cmd.a(), O.dev.a()}), "CommandBufferInitialize");
  call("qgxCommandBufferAddCommandMemory", {cmd.a(), O.pool.a(), command_offset, 0x4000});
  call("qgxCommandBufferAddControlMemory", {cmd.a(), A(control), 4096});
  call("qgxCommandBufferBeginRecording", {cmd.a()});
}

// The handle returned is also the address of the finished op stream, which is why walk can add
// byte offsets to it.
u64 end(Obj<160> &cmd) { return call("qgxCommandBufferEndRecording", {cmd.a()}); }

// Hands each op to fn and moves on by the op's own size. It stops when fn returns false, after
// OP_END has been passed to fn, or at a size below 8, since a size of zero would never advance. fn
// sees the faulty header before the walk ends, so it can report it.
void walk(u64 handle, const std::function<bool(const op_hdr *)> &fn) {
  const u64 bytes = qgx_handle_bytes(handle);
  // The bound leaves room for a whole header, so no header is read past the end of the stream.
  for (u64 at = 0; at + sizeof(op_hdr) <= bytes;) {
    const op_hdr *h = (const op_hdr *)(uintptr_t)(handle + at);
    if (!fn(h) || h->op == OP_END || h->size < 8) return;
    at += h->size;
  }
}

namespace {

const u8 ub_data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const u32 pc_data[4] = {0x11223344, 0x55667788, 0x99AABBCD, 0xDEADBEEF};

// Unlike the helpers of the same name in the other row tables, this one takes the payload pointer
// itself, so callers apply qgx_op_payload first.
template <typename T>
const T &pl(const void *p) {
  return *(const T *)p;
}

const RecRow rows[] = {
    {OP_SIGNAL_EVENT,
     [](u64 cmd) { call("qgxCommandBufferSignalEvent", {cmd, O.ev.a(), 1, 2, 0, 0x55}); },
     [](const op_hdr *h) {
       // The op must hold the address of the event's word and not that of the event object. The
       // word is expected at the very start of the pool, and 85 is the 0x55 passed in the call.
       auto &p = pl<p_signal_event>(qgx_op_payload(h));
       return p.val == (u32 *)O.pmem && p.mode == 1 && p.value == 85;
     },
     "SIGNAL_EVENT payload"},
    {OP_WAIT_EVENT,
     [](u64 cmd) { call("qgxCommandBufferWaitEvent", {cmd, O.ev.a(), 1, 0x55}); },
     [](const op_hdr *h) {
       auto &p = pl<p_wait_event>(qgx_op_payload(h));
       return p.val == (u32 *)O.pmem && p.mode == 1 && p.value == 85;
     },
     "WAIT_EVENT payload"},
    {OP_REPORT_COUNTER,
     [](u64 cmd) { call("qgxCommandBufferReportCounter", {cmd, 1, 0xAABB00}); },
     [](const op_hdr *h) {
       auto &p = pl<p_report_counter>(qgx_op_payload(h));
       return p.type == 1 && p.addr == 0xAABB00;
     },
     "REPORT_COUNTER payload"},
    {OP_RESET_COUNTER, [](u64 cmd) { call("qgxCommandBufferResetCounter", {cmd, 1}); },
     [](const op_hdr *h) { return pl<p_reset_counter>(qgx_op_payload(h)).type == 1; }, "RESET_COUNTER payload"},
    {OP_COPY_B2B, [](u64 cmd) { call("qgxCommandBufferCopyBufferToBuffer", {cmd, 0x1000, 0x2000, 64, 0}); },
     [](const op_hdr *h) {
       auto &p = pl<p_copy_b2b>(qgx_op_payload(h));
       return p.src == 0x1000 && p.dst == 0x2000 && p.size == 64;
     },
     "COPY_B2B payload"},
    {OP_UPDATE_UB, [](u64 cmd) { call("qgxCommandBufferUpdateUniformBuffer", {cmd, 0x3000, 256, 16, 8, G(ub_data, 8)}); },
     [](const op_hdr *h) {
       // Buffer address and offset are folded into one destination, 0x3000 + 16 = 0x3010. The size
       // is that of the data, 8, and not the buffer's 256.
       auto &p = pl<p_update_ub>(qgx_op_payload(h));
       return p.dst == 0x3010 && p.size == 8 && memcmp(p.data, ub_data, 8) == 0 && h->size == 32;
     },
     "UPDATE_UB payload"},
    {OP_DRAW, [](u64 cmd) { call("qgxCommandBufferDrawArrays", {cmd, 4, 0, 6}); },
     [](const op_hdr *h) {
       // The plain draw shares its op with the instanced one and must fill in an instance count of
       // 1.
       auto &p = pl<p_draw>(qgx_op_payload(h));
       return p.prim == 4 && p.first == 0 && p.count == 6 && p.instances == 1;
     },
     "DRAW payload"},
    {OP_BARRIER, [](u64 cmd) { call("qgxCommandBufferBarrier", {cmd, 3}); },
     [](const op_hdr *h) { return pl<p_barrier>(qgx_op_payload(h)).bits == 3; }, "BARRIER payload"},
    {OP_CLEAR_BUF, [](u64 cmd) { call("qgxCommandBufferClearBuffer", {cmd, 0xC200, 64, 0xDEADBEEF}); },
     [](const op_hdr *h) {
       auto &p = pl<p_clear_buf>(qgx_op_payload(h));
       return p.addr == 0xC200 && p.size == 64 && p.value == 0xDEADBEEF;
     },
     "CLEAR_BUF payload (ClearBuffer, ReportValue)"},
    {OP_CLEAR_BUF, [](u64 cmd) { call("qgxCommandBufferReportValue", {cmd, 0x1234, 0xC300}); },
     [](const op_hdr *h) {
       // ReportValue is expected as a 4-byte clear. Its arguments come as value and then address,
       // the reverse of ClearBuffer, so a mix-up shows here.
       auto &p = pl<p_clear_buf>(qgx_op_payload(h));
       return p.addr == 0xC300 && p.size == 4 && p.value == 0x1234;
     },
     "CLEAR_BUF payload (ClearBuffer, ReportValue)"},
    {OP_PUSH_CONST, [](u64 cmd) { call("qgxCommandBufferPushGraphicsConstants", {cmd, 0, 16, 16, A(pc_data)}); },
     [](const op_hdr *h) {
       auto &p = pl<p_push_const>(qgx_op_payload(h));
       return p.stage == 0 && p.offset == 16 && p.size == 16 && memcmp(p.data, pc_data, 16) == 0;
     },
     "PUSH_CONST payload"},
};

// The rows recorded, in order, and the op kinds expected from them.
constexpr int kMaxRows = 256;
// Points into the static row tables and includes the rows that must record nothing.
const RecRow *recorded[kMaxRows];
int nrecorded;
// Holds only the ops that should appear, so it can't outgrow recorded, and the one limit test in
// record_all covers both arrays. Nothing resets the two counters, so record_all is meant to run
// once.
u32 expect[kMaxRows];
int nexpect;

// Records the tables into one command buffer and notes beside each call what parse_all should
// find.
void record_all(void) {
  begin(O.cmd, O.ctlmem1, 0x32000);
  for (int t = 0; t < n_rec_tables; ++t) {
    const RecTable &tab = *rec_tables[t];
    // A table whose entries are missing would end the run in their default bodies.
    const char *missing = nullptr;
    // A null list, as in rec_core, skips the test; otherwise the loop stops at the first name
    // without an implementation.
    for (const char *const *k = tab.needs; k && *k && !missing; ++k)
      if (!implemented(*k)) missing = *k;
    // check reports the name and the table is left out before any of its rows is noted, so the
    // remaining tables still line up with the stream.
    if (!check(!missing, "recording %s: %s has no implementation", tab.name, missing ? missing : "")) continue;
    for (int i = 0; i < tab.n; ++i) {
      if (nrecorded == kMaxRows) {
        check(false, "more than %d recording rows", kMaxRows);
        break;
      }
      const RecRow &r = tab.rows[i];
      r.record(O.cmd.a());
      recorded[nrecorded++] = &r;
      // A refusal row stays in recorded but adds no expected op.
      if (r.op != OP_END) expect[nexpect++] = r.op;
    }
  }
  check(call_b("qgxCommandBufferIsRecording", {O.cmd.a()}), "IsRecording while recording");
  first_handle = end(O.cmd);
  check(!call_b("qgxCommandBufferIsRecording", {O.cmd.a()}), "IsRecording after EndRecording");
  // The test for a non-zero handle comes first here and in the next check, which would otherwise
  // read an op header at address zero.
  check(first_handle && qgx_handle_live(first_handle), "the recording handle is live");
  check(first_handle && ((const op_hdr *)(uintptr_t)first_handle)->op == OP_BEGIN, "a recording starts with OP_BEGIN");
  n_objects += 5;
}

// Follows the stream with two cursors: idx counts the expected ops, while row also steps over the
// refusal rows. A wrong header or op kind ends the walk, because nothing after it could be matched
// to a row.
void parse_all(void) {
  if (!first_handle) return;
  int idx = 0, row = 0, stopped = 0, ended = 0;
  u64 walked = 0;
  bool seen[OP_COUNT_] = {};
  walk(first_handle, [&](const op_hdr *h) {
    // OP_PUSH_CONST is the highest op kind accepted. An op placed after it in the enumeration has
    // to move this limit before it can be recorded here.
    if (h->size < 8 || h->size % 8 || h->op > OP_PUSH_CONST) {
      check(false, "op header op %u size %u", h->op, h->size);
      // Sets the flag and yields false in one expression, which makes walk stop.
      return !(stopped = 1);
    }
    // Counted before any return below, so that OP_BEGIN and OP_END are part of the total compared
    // with the handle's size.
    walked += h->size;
    if (h->op == OP_BEGIN) return true;
    if (h->op == OP_END) return !!(ended = 1);
    if (h->op == OP_JUMP || h->op == OP_CALL) {
      check(false, "a handle holds no OP_JUMP or OP_CALL");
      return !(stopped = 1);
    }
    while (row < nrecorded && recorded[row]->op == OP_END) ++row;
    // The index is tested first, so an extra op at the end is reported as expected (end) and
    // doesn't read past the list.
    if (idx >= nexpect || h->op != expect[idx]) {
      check(false, "op %d is %s, expected %s", idx, qgx_op_name(h->op), idx < nexpect ? qgx_op_name(expect[idx]) : "(end)");
      return !(stopped = 1);
    }
    // A wrong payload is reported but doesn't stop the walk, since the op kind matched and the
    // following rows are still aligned.
    check(recorded[row]->payload(h), "%s", recorded[row]->fail);
    seen[h->op] = true;
    ++idx, ++row;
    return true;
  });
  // The cause has been reported already, and the totals below would only fail as a result of it.
  if (stopped) return;
  check(ended && idx == nexpect, "%d of %d ops parsed", idx, nexpect);
  // Catches bytes left behind OP_END, which the walk never reaches.
  check(walked == qgx_handle_bytes(first_handle), "the copy holds %llu bytes, the walk %llu",
        (unsigned long long)qgx_handle_bytes(first_handle), (unsigned long long)walked);
  // Census: every op kind the probe records was parsed.
  bool wanted[OP_COUNT_] = {};
  for (int i = 0; i < nexpect; ++i) wanted[expect[i]] = true;
  int missing = 0, kinds = 0;
  for (u32 op = 0; op < OP_COUNT_; ++op) {
    if (!wanted[op]) continue;
    if (seen[op]) {
      ++kinds;
    } else {
      printf("  op kind not recorded: %s\n", qgx_op_name(op));
      ++missing;
    }
  }
  check(missing == 0, "%d op kinds were not recorded", missing);
  // Counts the distinct kinds, not the ops: the two CLEAR_BUF rows add one.
  n_ops = kinds;
}

void record_and_parse(void) {
  record_all();
  parse_all();
}

// CallCommands copies the called ops, without BEGIN and END, into the caller's stream.
void probe_commands(void) {
  // Depends on the recording group having run first; without its handle there is nothing to
  // inline.
  if (!first_handle) return;
  begin(O.cmd2, O.ctlmem2, 0x34000);
  call("qgxCommandBufferBarrier", {O.cmd2.a(), 1});
  call("qgxCommandBufferCallCommands", {O.cmd2.a(), 1, G(&first_handle)});
  call("qgxCommandBufferBarrier", {O.cmd2.a(), 2});
  u64 h = end(O.cmd2);
  int ops = 0, barriers = 0, reserved = 0, second = -1;
  int expect_barriers = 2;
  // Counted from the expected ops, since a skipped table brings no barriers. With all tables
  // recorded it is 2 + 1 + 1 = 4: the two around the call, one from rec_core and one from
  // rec_draw.
  for (int i = 0; i < nexpect; ++i) expect_barriers += expect[i] == OP_BARRIER;
  u32 first = OP_END;
  int at = 0;
  walk(h, [&](const op_hdr *r) {
    if (at == 0) first = r->op;
    if (at == 1) second = (int)r->op;
    ++at;
    if (r->op == OP_JUMP || r->op == OP_CALL) ++reserved;
    if (r->op != OP_BEGIN && r->op != OP_END) ++ops;
    barriers += r->op == OP_BARRIER;
    return true;
  });
  // The called ops must appear in place, with no jump or call op, framed by the two barriers. That
  // makes nexpect + 2 ops without BEGIN and END.
  check(h && !reserved && ops == nexpect + 2 && barriers == expect_barriers,
        "CallCommands inlined: %d ops (expected %d), %d barriers", ops, nexpect + 2, barriers);
  // Position 0 is OP_BEGIN and position 1 must be the barrier recorded before the call. The called
  // recording opens with a signal op, so ops inserted too early would show up here.
  check(first == OP_BEGIN && second == OP_BARRIER, "the first op before the call stays first");
  // Adding the same block again must retire the handle recorded in it, while first_handle lives in
  // ctlmem1 and has to survive. The walk above must therefore be finished before this call.
  call("qgxCommandBufferAddControlMemory", {O.cmd2.a(), A(O.ctlmem2), 4096});
  check(!qgx_handle_live(h) && qgx_handle_live(first_handle),
        "reusing control memory retires only the handles recorded in it");
  call("qgxCommandBufferFinalize", {O.cmd2.a()});
  n_objects += 2;
}

}  // namespace

// begin and end run before any table is tested, so the entries they use are listed for the whole
// group.
const char *const needs_record[] = {"qgxCommandBufferInitialize",
                                    "qgxCommandBufferAddCommandMemory",
                                    "qgxCommandBufferAddControlMemory",
                                    "qgxCommandBufferBeginRecording",
                                    "qgxCommandBufferEndRecording",
                                    "qgxCommandBufferIsRecording",
                                    "qgxCommandBufferSignalEvent",
                                    "qgxCommandBufferReportCounter",
                                    "qgxCommandBufferResetCounter",
                                    "qgxCommandBufferCopyBufferToBuffer",
                                    "qgxCommandBufferUpdateUniformBuffer",
                                    "qgxCommandBufferPushGraphicsConstants",
                                    "qgxEventInitialize",
                                    nullptr};
// Carries no list of its own, so record_all records its rows without a test.
const RecTable rec_core = {"buffers, events, counters and constants", rows, sizeof rows / sizeof rows[0], nullptr};

const char *const needs_inline[] = {"qgxCommandBufferCallCommands", "qgxCommandBufferFinalize", nullptr};

const Group record_group = {"recording and parsing", record_and_parse, needs_record};
// Has to run after record_group, as first_handle is zero until then and the probe would return
// without testing anything.
const Group inline_group = {"inlined calls", probe_commands, needs_inline};

}  // namespace qprobe
