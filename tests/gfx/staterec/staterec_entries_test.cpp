// The render-state entries that map their arguments straight onto one record: the record each
// call appends, byte for byte, and what it adds to the console byte count.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/gfx/staterec/staterec.h"
#include "tests/support/fatal_case.h"

namespace staterec {
namespace {

struct Row {
  const char *what;
  const char *name;  // the entry, without "qgx"
  std::vector<u64> ints;
  std::vector<float> floats;
  u32 op;
  std::vector<u8> payload;  // the record's payload, exactly
  u64 console;              // bytes the console count grows by
};

const u32 clear_bits[4] = {0x3F800000, 0x80000000, 0x7FC00001, 0xFFFFFFFF};
const float blend_rgba[4] = {0.25f, -1.0f, 0.0f, 8.5f};

// State objects with every byte of their records set, and bytes behind them that must not be
// copied.
struct States {
  alignas(16) u8 blend[16], color[16], chmask[16], ms[16], poly[16], ds[16];
  States() {
    for (u8 *o : {blend, color, chmask, ms, poly, ds})
      for (int i = 0; i < 16; ++i) o[i] = (u8)(0x10 + i);
  }
} states;

p_bind_state bound(i32 kind, const void *src, size_t n) {
  p_bind_state p{};
  p.kind = kind;
  memcpy(p.bytes, src, n);
  return p;
}

p_stencil stencil(i32 face, i32 which, i32 v) {
  p_stencil p{};
  p.face = face;
  p.which = which;
  (which == 0 ? p.value_mask : which == 1 ? p.mask : p.ref) = v;
  return p;
}

// The tail padding behind `stages` must be zero as in every record; an initialiser list does
// not promise that.
std::vector<u8> program(u64 prog, i32 stages) {
  std::vector<u8> b(sizeof(p_bind_program), 0);
  memcpy(b.data() + offsetof(p_bind_program, prog), &prog, sizeof prog);
  memcpy(b.data() + offsetof(p_bind_program, stages), &stages, sizeof stages);
  return b;
}

template <typename P>
u64 host(const P &) {
  return qgx_op_record_size(sizeof(P));
}

std::vector<Row> rows() {
  const float one = 1.0f, quarter = 0.25f;
  p_clear_color cc{2, 0xF, {}};
  memcpy(cc.rgba, clear_bits, sizeof cc.rgba);
  p_clear_color cci{-1, 0x5, {}};
  memcpy(cci.rgba, clear_bits, sizeof cci.rgba);
  p_blend_color bc{};
  memcpy(bc.rgba, blend_rgba, sizeof bc.rgba);
  std::vector<Row> r = {
      {"colour bits kept as given", "CommandBufferClearColor", {kJunk | 2, A(clear_bits), kJunk | 0xF}, {},
       OP_CLEAR_COLOR, bytes_of(cc), host(cc)},
      {"integer clear, negative index", "CommandBufferClearColori", {0xFFFFFFFF, A(clear_bits), 5}, {},
       OP_CLEAR_COLOR, bytes_of(cci), host(cci)},
      {"depth mask from the low byte", "CommandBufferClearDepthStencil", {kJunk | 0x80, kJunk | 0x7F, 0xFF}, {0.5f},
       OP_CLEAR_DS, bytes_of(p_clear_ds{0.5f, 1, 0x7F, 0xFF}), 24},
      {"high bits of the mask byte ignored", "CommandBufferClearDepthStencil", {0x100, 3, 1}, {1.0f}, OP_CLEAR_DS,
       bytes_of(p_clear_ds{1.0f, 0, 3, 1}), 24},
      {"scissor", "CommandBufferSetScissor", {kJunk | 1, 0xFFFFFFFE, 640, 360}, {}, OP_SCISSOR,
       bytes_of(p_scissor{1, -2, 640, 360}), 24},
      {"depth range", "CommandBufferSetDepthRange", {}, {0.125f, 0.75f}, OP_DEPTH_RANGE,
       bytes_of(p_depth_range{0.125f, 0.75f}), 16},
      {"clamp on", "CommandBufferSetDepthClamp", {kJunk | 0x42}, {}, OP_DEPTH_CLAMP, bytes_of(p_flag{1}), 16},
      {"clamp off (low byte 0)", "CommandBufferSetDepthClamp", {0x4200}, {}, OP_DEPTH_CLAMP, bytes_of(p_flag{0}), 16},
      {"render enable", "CommandBufferSetRenderEnable", {0xFF}, {}, OP_RENDER_ENABLE, bytes_of(p_flag{1}), 16},
      {"raster discard", "CommandBufferSetRasterizerDiscard", {2}, {}, OP_RASTER_DISCARD, bytes_of(p_flag{1}), 16},
      {"raster discard off", "CommandBufferSetRasterizerDiscard", {0}, {}, OP_RASTER_DISCARD, bytes_of(p_flag{0}), 16},
      {"restart", "CommandBufferSetPrimitiveRestart", {kJunk | 9, kJunk | 0xFFFFFFFF}, {}, OP_PRIM_RESTART,
       bytes_of(p_prim_restart{1, 0xFFFFFFFF}), 16},
      {"restart off", "CommandBufferSetPrimitiveRestart", {0x300, 0xFFFF}, {}, OP_PRIM_RESTART,
       bytes_of(p_prim_restart{0, 0xFFFF}), 16},
      {"conditional mode 1", "CommandBufferSetRenderEnableConditional", {kJunk | 1, 0x123456789A}, {}, OP_RENDER_COND,
       bytes_of(p_render_cond{1, 0, 0x123456789A}), 24},
      {"conditional mode 0", "CommandBufferSetRenderEnableConditional", {0, 0xC000}, {}, OP_RENDER_COND,
       bytes_of(p_render_cond{0, 0, 0xC000}), 24},
      {"value mask", "CommandBufferSetStencilValueMask", {kJunk | 3, kJunk | 0xF0}, {}, OP_STENCIL,
       bytes_of(stencil(3, 0, 0xF0)), 32},
      {"write mask", "CommandBufferSetStencilMask", {1, 0xFFFFFFFF}, {}, OP_STENCIL, bytes_of(stencil(1, 1, -1)), 32},
      {"reference", "CommandBufferSetStencilRef", {2, 0x80}, {}, OP_STENCIL, bytes_of(stencil(2, 2, 0x80)), 32},
      {"polygon offset", "CommandBufferSetPolygonOffsetClamp", {}, {1.5f, -2.0f, 0.01f}, OP_POLY_OFFSET,
       bytes_of(p_poly_offset{1.5f, -2.0f, 0.01f}), 24},
      {"blend colour", "CommandBufferSetBlendColor", {A(blend_rgba)}, {}, OP_BLEND_COLOR, bytes_of(bc), 24},
      {"alpha reference", "CommandBufferSetAlphaRef", {}, {0.375f}, OP_ALPHA_REF, bytes_of(p_alpha_ref{0.375f, 0}), 16},
      {"program", "CommandBufferBindProgram", {0xFEDCBA9876, kJunk | 0x1F}, {}, OP_BIND_PROGRAM,
       program(0xFEDCBA9876, 0x1F), 24},
      {"blend state: 8 bytes", "CommandBufferBindBlendState", {A(states.blend)}, {}, OP_BIND_STATE,
       bytes_of(bound(0, states.blend, 8)), 40},
      {"colour state: 4 bytes", "CommandBufferBindColorState", {A(states.color)}, {}, OP_BIND_STATE,
       bytes_of(bound(1, states.color, 4)), 40},
      {"channel mask state: 4 bytes", "CommandBufferBindChannelMaskState", {A(states.chmask)}, {}, OP_BIND_STATE,
       bytes_of(bound(2, states.chmask, 4)), 40},
      {"multisample state: 10 bytes", "CommandBufferBindMultisampleState", {A(states.ms)}, {}, OP_BIND_STATE,
       bytes_of(bound(3, states.ms, 10)), 40},
      {"polygon state: 4 bytes", "CommandBufferBindPolygonState", {A(states.poly)}, {}, OP_BIND_STATE,
       bytes_of(bound(4, states.poly, 4)), 40},
      {"depth-stencil state: 8 bytes", "CommandBufferBindDepthStencilState", {A(states.ds)}, {}, OP_BIND_STATE,
       bytes_of(bound(5, states.ds, 8)), 40},
      {"point size", "CommandBufferSetPointSize", {}, {quarter}, OP_BIND_STATE, bytes_of(bound(6, &quarter, 4)), 40},
      {"point size 1", "CommandBufferSetPointSize", {}, {one}, OP_BIND_STATE, bytes_of(bound(6, &one, 4)), 40},
  };
  return r;
}

TEST(StateRecEntries, EachCallAppendsItsRecordAndConsoleBytes) {
  for (const Row &r : rows()) {
    SCOPED_TRACE(std::string(r.name) + ": " + r.what);
    CmdObj cmd;
    call(r.name, cmd, r.ints, r.floats);
    auto recs = cmd.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]->op, r.op);
    ASSERT_EQ(recs[0]->size, qgx_op_record_size(r.payload.size()));
    // The padding behind the payload stays zero as well.
    std::vector<u8> want(recs[0]->size - sizeof(op_hdr), 0);
    memcpy(want.data(), r.payload.data(), r.payload.size());
    EXPECT_EQ(memcmp(qgx_op_payload(recs[0]), want.data(), want.size()), 0);
    EXPECT_EQ(cmd.rec.cmd_used, recs[0]->size);
    EXPECT_EQ(cmd.rec.hw_used, r.console);
  }
}

// SetViewport takes integers and records viewport 0 alone, as floats; every other row is zero.
TEST(StateRecEntries, SetViewportRecordsOneRowOfFloats) {
  CmdObj cmd;
  call("CommandBufferSetViewport", cmd, {kJunk | 0xFFFFFFF0, 8, kJunk | 1280, 720});
  auto recs = cmd.records();
  ASSERT_EQ(recs.size(), 1u);
  ASSERT_EQ(recs[0]->op, OP_VIEWPORTS);
  p_viewports want{};
  want.first = 0;
  want.n = 1;
  want.v[0][0] = -16.0f;
  want.v[0][1] = 8.0f;
  want.v[0][2] = 1280.0f;
  want.v[0][3] = 720.0f;
  EXPECT_EQ(recs[0]->size, 400u);
  EXPECT_EQ(memcmp(qgx_op_payload(recs[0]), &want, sizeof want), 0);
  EXPECT_EQ(cmd.rec.hw_used, 400u);
}

// Vertex attribute and stream state: the count's elements are copied, and the console counts
// its own command sizes (68 bytes; 64 + 4 per stream) in place of the host record's.
struct VertexCase {
  const char *name;
  u32 n;
  u32 record;   // host record bytes
  u64 console;  // console bytes
};

const u32 attribs[17] = {0x08000101, 0x10000202, 0x18000303, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
const vs_st streams[17] = {{12, 0}, {16, 1}, {32, 4}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0},
                           {10, 0}, {11, 0}, {12, 0}, {13, 0}, {14, 0}, {15, 0}, {16, 0}, {17, 0}};

TEST(StateRecEntries, VertexAttribStateCopiesCountWords) {
  const VertexCase cases[] = {{"none", 0, 16, 68}, {"three", 3, 32, 68}, {"sixteen", 16, 80, 68}};
  for (const VertexCase &k : cases) {
    SCOPED_TRACE(k.name);
    CmdObj cmd;
    call("CommandBufferBindVertexAttribState", cmd, {kJunk | k.n, A(attribs)});
    auto recs = cmd.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]->op, OP_BIND_VATTR);
    ASSERT_EQ(recs[0]->size, k.record);
    auto *p = (const p_bind_vattr *)qgx_op_payload(recs[0]);
    EXPECT_EQ(p->first, 0);
    EXPECT_EQ(p->n, (i32)k.n);
    EXPECT_EQ(memcmp(p->st, attribs, k.n * sizeof(u32)), 0);
    // Nothing of the game's array beyond the count reaches the record.
    for (u32 b = 8 + 4 * k.n; b < k.record - 8; ++b) EXPECT_EQ(((const u8 *)p)[b], 0) << b;
    EXPECT_EQ(cmd.rec.cmd_used, k.record);
    EXPECT_EQ(cmd.rec.hw_used, k.console);
  }
}

TEST(StateRecEntries, VertexStreamStateCopiesCountRecords) {
  const VertexCase cases[] = {{"none", 0, 16, 64}, {"three", 3, 40, 76}, {"sixteen", 16, 144, 128}};
  for (const VertexCase &k : cases) {
    SCOPED_TRACE(k.name);
    CmdObj cmd;
    call("CommandBufferBindVertexStreamState", cmd, {kJunk | k.n, A(streams)});
    auto recs = cmd.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]->op, OP_BIND_VSTREAM);
    ASSERT_EQ(recs[0]->size, k.record);
    auto *p = (const p_bind_vstream *)qgx_op_payload(recs[0]);
    EXPECT_EQ(p->first, 0);
    EXPECT_EQ(p->n, (i32)k.n);
    EXPECT_EQ(memcmp(p->st, streams, k.n * sizeof(vs_st)), 0);
    EXPECT_EQ(cmd.rec.cmd_used, k.record);
    EXPECT_EQ(cmd.rec.hw_used, k.console);
  }
}

// More than 16 (a negative count is a large unsigned one) is logged and records nothing, and the
// console count stays as it was.
TEST(StateRecEntries, VertexStateCountsAboveSixteenRecordNothing) {
  struct Case {
    const char *entry;
    u64 n;
    const char *line;
  };
  const Case cases[] = {
      {"CommandBufferBindVertexAttribState", 17, "qgx: BindVertexAttribState n 17\n"},
      {"CommandBufferBindVertexAttribState", kJunk | 0xFFFFFFFF, "qgx: BindVertexAttribState n -1\n"},
      {"CommandBufferBindVertexStreamState", 17, "qgx: BindVertexStreamState n 17\n"},
      {"CommandBufferBindVertexStreamState", 0x80000000, "qgx: BindVertexStreamState n -2147483648\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.line);
    CmdObj cmd;
    testing::internal::CaptureStderr();
    call(k.entry, cmd, {k.n, A(attribs)});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, k.line), 1u) << log;
    EXPECT_TRUE(cmd.records().empty());
    EXPECT_EQ(cmd.rec.hw_used, 0u);
  }
}

// Calls whose arguments the replay cannot use end the process with the entry named.
const FatalCase kFatal[] = {
    {"conditional_mode_2",
     [] {
       CmdObj cmd;
       call("CommandBufferSetRenderEnableConditional", cmd, {2, 0xC000});
     },
     "FATAL: qgx: SetRenderEnableConditional: unknown mode 2"},
    {"conditional_mode_negative",
     [] {
       CmdObj cmd;
       call("CommandBufferSetRenderEnableConditional", cmd, {0xFFFFFFFF, 0xC000});
     },
     "FATAL: qgx: SetRenderEnableConditional: unknown mode -1"},
    {"clear_colour_null",
     [] {
       CmdObj cmd;
       call("CommandBufferClearColor", cmd, {0, 0, 0xF});
     },
     "FATAL: qgx: ClearColor with a null colour"},
    {"blend_colour_null",
     [] {
       CmdObj cmd;
       call("CommandBufferSetBlendColor", cmd, {0});
     },
     "FATAL: qgx: SetBlendColor with a null colour"},
    {"state_object_null",
     [] {
       CmdObj cmd;
       call("CommandBufferBindDepthStencilState", cmd, {0});
     },
     "FATAL: qgx: BindDepthStencilState with a null state object"},
    {"attribute_array_null",
     [] {
       CmdObj cmd;
       call("CommandBufferBindVertexAttribState", cmd, {2, 0});
     },
     "FATAL: qgx: BindVertexAttribState with a null attribute array"},
};

class StateRecFatal : public FatalCases {};
TEST_P(StateRecFatal, Ends) { expect_fatal(GetParam()); }
INSTANTIATE_TEST_SUITE_P(StateRecEntries, StateRecFatal, ::testing::ValuesIn(kFatal), fatal_case_name);

}  // namespace
}  // namespace staterec
