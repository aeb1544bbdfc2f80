// Records too short for their op's payload: the walk ends the process naming the record, rather
// than have a handler read the next record's bytes as its own.
#include <gtest/gtest.h>

#include <cstddef>

#include "gfx/qgx/api/qgx_api.h"
#include "gfx/vk/exec/core/core_int.h"
#include "tests/support/fatal_case.h"
#include "tests/vk/exec/core/exec_stream.h"

namespace {

// The record each op's writer makes with the least payload (variable records with no entries).
size_t least_payload(u32 op) {
  // These sizes are what the size check is measured against, so a new op needs its case here. An
  // op without one falls through to 0, which makes its record a bare header and leaves only the
  // passing half of the test.
  switch (op) {
    case OP_END:
    case OP_BEGIN: return 0;
    case OP_JUMP:
    case OP_CALL: return sizeof(p_jump);
    case OP_SIGNAL_EVENT: return sizeof(p_signal_event);
    case OP_REPORT_COUNTER: return sizeof(p_report_counter);
    case OP_COPY_B2B: return sizeof(p_copy_b2b);
    case OP_UPDATE_UB: return sizeof(p_update_ub);
    case OP_SET_RT: return sizeof(p_set_rt);
    case OP_CLEAR_COLOR: return sizeof(p_clear_color);
    case OP_CLEAR_DS: return sizeof(p_clear_ds);
    case OP_VIEWPORTS: return sizeof(p_viewports);
    case OP_SCISSOR: return sizeof(p_scissor);
    case OP_DEPTH_RANGE: return sizeof(p_depth_range);
    case OP_BIND_PROGRAM: return sizeof(p_bind_program);
    case OP_BIND_STATE: return sizeof(p_bind_state);
    // Ops with a trailing array count only the fields in front of it, because a record with no
    // entries may end there. sizeof would demand the full array and turn down the short records
    // the writer makes.
    case OP_BIND_VATTR: return offsetof(p_bind_vattr, st);
    case OP_BIND_VSTREAM: return offsetof(p_bind_vstream, st);
    case OP_BIND_VBUF: return offsetof(p_bind_vbuf, r);
    case OP_BIND_UBO:
    case OP_BIND_SSBO: return sizeof(p_bind_buf);
    case OP_BIND_TEX:
    case OP_BIND_SAMP:
    case OP_BIND_IMG: return offsetof(p_bind_handles, h);
    case OP_STENCIL: return sizeof(p_stencil);
    case OP_POLY_OFFSET: return sizeof(p_poly_offset);
    case OP_DRAW: return sizeof(p_draw);
    case OP_DRAW_IDX: return sizeof(p_draw_idx);
    case OP_DISPATCH: return sizeof(p_dispatch);
    case OP_BARRIER: return sizeof(p_barrier);
    case OP_SET_TEX_POOL:
    case OP_SET_SAMP_POOL: return sizeof(p_set_pool);
    case OP_COPY_B2T:
    case OP_COPY_T2B: return sizeof(p_copy_b2t);
    case OP_COPY_STRIDE: return sizeof(p_copy_stride);
    case OP_BLEND_COLOR: return sizeof(p_blend_color);
    case OP_COPY_T2T: return sizeof(p_copy_t2t);
    case OP_RESET_COUNTER: return sizeof(p_reset_counter);
    case OP_CLEAR_TEX: return sizeof(p_clear_tex);
    case OP_DEPTH_CLAMP:
    case OP_RENDER_ENABLE:
    case OP_RASTER_DISCARD: return sizeof(p_flag);
    case OP_RENDER_COND: return sizeof(p_render_cond);
    case OP_PRIM_RESTART: return sizeof(p_prim_restart);
    case OP_DRAW_IDX_IND: return sizeof(p_draw_idx_ind);
    case OP_DISPATCH_IND: return sizeof(p_dispatch_ind);
    case OP_CLEAR_BUF: return sizeof(p_clear_buf);
    case OP_DRAW_MESH: return sizeof(p_draw_mesh);
    case OP_ALPHA_REF: return sizeof(p_alpha_ref);
    case OP_WAIT_EVENT: return sizeof(p_wait_event);
    case OP_QUEUE: return sizeof(p_queue);
    case OP_PUSH_CONST: return sizeof(p_push_const);
  }
  return 0;
}

class ExecRecordSize : public ::testing::TestWithParam<u32> {};

// One row per op: the least record the writer makes passes; one word shorter does not.
TEST_P(ExecRecordSize, OneWordShortIsCorrupt) {
  const u32 op = GetParam();
  // Header plus payload: an op without payload gives 8 and a 16-byte payload gives 24. raw()
  // leaves the payload zeroed, so the counts in variable records are 0 and only the size is being
  // tested.
  const u32 full = qgx_op_record_size(least_payload(op));
  ExecStream s;
  EXPECT_EQ(exec_record_ok(s.raw(op, full)), 1) << qgx_op_name(op);
  // A word is 8 bytes. A record of 8 is already just the header, so there is nothing to take away.
  if (full > 8) EXPECT_EQ(exec_record_ok(s.raw(op, full - 8)), 0) << qgx_op_name(op);
}

// Range leaves out its end, so this runs from op 0 to OP_COUNT_ - 1. The op names become test
// names and therefore have to be unique.
INSTANTIATE_TEST_SUITE_P(Ops, ExecRecordSize, ::testing::Range(0u, (u32)OP_COUNT_),
                         [](const ::testing::TestParamInfo<u32> &i) { return std::string(qgx_op_name(i.param)); });

// Records whose count or size reaches past the record, or outside its array.
struct CountRow {
  const char *name;
  u32 op;
  size_t payload;          // bytes the record holds
  // Casts the payload to the op's own struct, so it has to match op in the same row.
  void (*fill)(void *p);   // sets the count or size
  int ok;
};

// The PastArray rows add 64 spare bytes, so the entries fit the record and only the array's bound
// can refuse them; PushPastSpace likewise has room for 512 bytes but asks for 260. UpdateHuge
// guards against wraparound: its size is 2^64 - 5, and adding the 16 fixed bytes in 64 bits would
// give 11, which looks as if it fits. The negative counts must be refused before they are used as
// unsigned sizes.
const CountRow kCounts[] = {
    {"VattrFits", OP_BIND_VATTR, 8 + 4 * 4, [](void *p) { ((p_bind_vattr *)p)->n = 4; }, 1},
    {"VattrPastRecord", OP_BIND_VATTR, 8 + 4 * 4, [](void *p) { ((p_bind_vattr *)p)->n = 6; }, 0},
    {"VattrPastArray", OP_BIND_VATTR, sizeof(p_bind_vattr) + 64, [](void *p) { ((p_bind_vattr *)p)->n = 17; }, 0},
    {"VattrNegative", OP_BIND_VATTR, 8, [](void *p) { ((p_bind_vattr *)p)->n = -1; }, 0},
    {"VstreamPastRecord", OP_BIND_VSTREAM, 8 + 8 * 2, [](void *p) { ((p_bind_vstream *)p)->n = 3; }, 0},
    {"VbufFits", OP_BIND_VBUF, 8 + 16 * 2, [](void *p) { ((p_bind_vbuf *)p)->n = 2; }, 1},
    {"VbufPastRecord", OP_BIND_VBUF, 8 + 16 * 2, [](void *p) { ((p_bind_vbuf *)p)->n = 3; }, 0},
    {"TexFits", OP_BIND_TEX, 24 + 8 * 2, [](void *p) { ((p_bind_handles *)p)->n = 2; }, 1},
    {"TexPastRecord", OP_BIND_TEX, 24 + 8 * 2, [](void *p) { ((p_bind_handles *)p)->n = 4; }, 0},
    {"SampPastArray", OP_BIND_SAMP, sizeof(p_bind_handles) + 64, [](void *p) { ((p_bind_handles *)p)->n = 33; }, 0},
    {"ImgNegative", OP_BIND_IMG, 24, [](void *p) { ((p_bind_handles *)p)->n = -5; }, 0},
    {"UpdateFits", OP_UPDATE_UB, 16 + 32, [](void *p) { ((p_update_ub *)p)->size = 32; }, 1},
    {"UpdatePastRecord", OP_UPDATE_UB, 16 + 32, [](void *p) { ((p_update_ub *)p)->size = 40; }, 0},
    {"UpdateHuge", OP_UPDATE_UB, 16 + 32, [](void *p) { ((p_update_ub *)p)->size = ~0ull - 4; }, 0},
    {"PushFits", OP_PUSH_CONST, 16 + 12, [](void *p) { ((p_push_const *)p)->size = 12; }, 1},
    {"PushPastRecord", OP_PUSH_CONST, 16 + 12, [](void *p) { ((p_push_const *)p)->size = 20; }, 0},
    {"PushPastSpace", OP_PUSH_CONST, 16 + 512, [](void *p) { ((p_push_const *)p)->size = 260; }, 0},
    {"PushNegative", OP_PUSH_CONST, 16, [](void *p) { ((p_push_const *)p)->size = -8; }, 0},
};

class ExecRecordCount : public ::testing::TestWithParam<CountRow> {};

TEST_P(ExecRecordCount, MustFitTheRecordAndItsArray) {
  const CountRow &r = GetParam();
  ExecStream s;
  void *p = s.put<u8>(r.op, r.payload);
  // Filled in after put(), which hands the payload back zeroed.
  r.fill(p);
  // The header sits directly in front of the payload, so one op_hdr back from p is the start of
  // the record.
  EXPECT_EQ(exec_record_ok((const op_hdr *)p - 1), r.ok);
}

INSTANTIATE_TEST_SUITE_P(Rows, ExecRecordCount, ::testing::ValuesIn(kCounts),
                         [](const ::testing::TestParamInfo<CountRow> &i) { return std::string(i.param.name); });

// Through the walk: the line names the record; no handler ran on it.
class ExecRecordFatal : public FatalCases {};

// Each body builds a stream with one bad record and walks it; the text is what the process must
// print as it ends.
const FatalCase kShort[] = {
    {"ShortScissor",
     [] {
       static ExecStream s;
       s.begin();
       s.raw(OP_SCISSOR, 16);  // four int32 need 24 bytes
       // Gives the short scissor a neighbour. Its 16 bytes hold the header and two of the four
       // ints, so a handler run on it would take the other two from this record's header.
       s.put<p_depth_range>(OP_DEPTH_RANGE);
       s.end();
       VkExec ex{};
       walk(&ex, s.head(), 0);
     },
     "vk: corrupt command record at"},
    {"ShortViewports",
     [] {
       static ExecStream s;
       s.begin();
       s.raw(OP_VIEWPORTS, 392);
       s.end();
       VkExec ex{};
       walk(&ex, s.head(), 0);
     },
     "op 11 size 392"},
    {"PushConstantsPastTheRecord",
     [] {
       static ExecStream s;
       s.begin();
       p_push_const *p = s.put<p_push_const>(OP_PUSH_CONST, 16 + 8);
       // The record has 16 fixed bytes and 8 bytes of data, yet claims 64. The message reports the
       // record's own size, 8 + 24 = 32, and not the claimed one.
       p->size = 64;
       s.end();
       VkExec ex{};
       walk(&ex, s.head(), 0);
     },
     "op 51 size 32"},
};
INSTANTIATE_TEST_SUITE_P(Walk, ExecRecordFatal, ::testing::ValuesIn(kShort), fatal_case_name);

}  // namespace

// Runs once per row of kShort. gtest joins the test to the instantiation above by suite name at
// registration, so it may come after it.
TEST_P(ExecRecordFatal, EndsTheProcess) { expect_fatal(GetParam()); }
