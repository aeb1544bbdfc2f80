// Recording entries that bind a program and the fixed-function state objects. A state object is
// a plain value in the game's memory, so its bytes are copied into the record now; the game may
// change or reuse the object right after the call.
#include <cstring>

#include "gfx/qgx/api/qgx_api_state_rt.h"
#include "gfx/qgx/api/qgx_cmd_internal.h"
#include "gfx/qgx/procs/qgx_procs.h"

using namespace qgx_rt;

namespace {

// Kinds of BIND_STATE records.
enum : i32 { kBlend = 0, kColor = 1, kChannelMask = 2, kMultisample = 3, kPolygon = 4, kDepthStencil = 5, kPointSize = 6 };

constexpr u32 kMaxVertexStates = 16;
// The console's command sizes for vertex state, which the game's command-memory count sees.
constexpr u64 kVattrConsoleBytes = 68;
constexpr u64 vstream_console_bytes(u32 n) { return 64 + 4 * (u64)n; }

// x1 program object: the record holds its address (the program record lives there), w2 stage bits.
void qgx_impl_qgxCommandBufferBindProgram(Cpu *c) {
  auto *p = (p_bind_program *)cmd_rec(cmd_of(c), OP_BIND_PROGRAM, sizeof(p_bind_program));
  p->prog = arg_x(c, 1);
  p->stages = w(c, 2);
}

// x1 the state object: its record's bytes in front of `bytes`, the rest zero.
template <typename St>
void bind_state(Cpu *c, i32 kind, const char *entry) {
  static_assert(sizeof(St) <= sizeof(p_bind_state::bytes));
  const St *st = need<St>(c, 1, entry, "state object");
  auto *p = (p_bind_state *)cmd_rec(cmd_of(c), OP_BIND_STATE, sizeof(p_bind_state));
  p->kind = kind;
  memcpy(p->bytes, st, sizeof(St));
}
void qgx_impl_qgxCommandBufferBindBlendState(Cpu *c) { bind_state<blend_st>(c, kBlend, "BindBlendState"); }
void qgx_impl_qgxCommandBufferBindColorState(Cpu *c) { bind_state<color_st>(c, kColor, "BindColorState"); }
void qgx_impl_qgxCommandBufferBindChannelMaskState(Cpu *c) {
  bind_state<chmask_st>(c, kChannelMask, "BindChannelMaskState");
}
void qgx_impl_qgxCommandBufferBindMultisampleState(Cpu *c) {
  bind_state<ms_st>(c, kMultisample, "BindMultisampleState");
}
void qgx_impl_qgxCommandBufferBindPolygonState(Cpu *c) { bind_state<poly_st>(c, kPolygon, "BindPolygonState"); }
void qgx_impl_qgxCommandBufferBindDepthStencilState(Cpu *c) {
  bind_state<ds_st>(c, kDepthStencil, "BindDepthStencilState");
}

// v0 size: a BIND_STATE of its own kind holding the float.
void qgx_impl_qgxCommandBufferSetPointSize(Cpu *c) {
  const float size = arg_s(c, 0);
  auto *p = (p_bind_state *)cmd_rec(cmd_of(c), OP_BIND_STATE, sizeof(p_bind_state));
  p->kind = kPointSize;
  memcpy(p->bytes, &size, sizeof size);
}

// w1 count, x2 array of attribute words. More than 16 is logged and not recorded.
void qgx_impl_qgxCommandBufferBindVertexAttribState(Cpu *c) {
  const u32 n = (u32)arg_x(c, 1);
  if (n > kMaxVertexStates) {
    rt_log("qgx: BindVertexAttribState n %d", (i32)n);
    return;
  }
  const va_st *st = n ? need<va_st>(c, 2, "BindVertexAttribState", "attribute array") : nullptr;
  cmd_t *o = cmd_of(c);
  auto *p = (p_bind_vattr *)cmd_rec(o, OP_BIND_VATTR, offsetof(p_bind_vattr, st) + n * sizeof(u32));
  p->first = 0;
  p->n = (i32)n;
  if (n) memcpy(p->st, st, n * sizeof(u32));
  cmd_hw_fix(o, kVattrConsoleBytes);
}

// w1 count, x2 array of {stride, divisor}. More than 16 is logged and not recorded.
void qgx_impl_qgxCommandBufferBindVertexStreamState(Cpu *c) {
  const u32 n = (u32)arg_x(c, 1);
  if (n > kMaxVertexStates) {
    rt_log("qgx: BindVertexStreamState n %d", (i32)n);
    return;
  }
  const vs_st *st = n ? need<vs_st>(c, 2, "BindVertexStreamState", "stream array") : nullptr;
  cmd_t *o = cmd_of(c);
  auto *p = (p_bind_vstream *)cmd_rec(o, OP_BIND_VSTREAM, offsetof(p_bind_vstream, st) + n * sizeof(vs_st));
  p->first = 0;
  p->n = (i32)n;
  if (n) memcpy(p->st, st, n * sizeof(vs_st));
  cmd_hw_fix(o, vstream_console_bytes(n));
}

}  // namespace

QGX_ENTRY(qgxCommandBufferBindProgram, qgx_impl_qgxCommandBufferBindProgram);
QGX_ENTRY(qgxCommandBufferBindBlendState, qgx_impl_qgxCommandBufferBindBlendState);
QGX_ENTRY(qgxCommandBufferBindColorState, qgx_impl_qgxCommandBufferBindColorState);
QGX_ENTRY(qgxCommandBufferBindChannelMaskState, qgx_impl_qgxCommandBufferBindChannelMaskState);
QGX_ENTRY(qgxCommandBufferBindMultisampleState, qgx_impl_qgxCommandBufferBindMultisampleState);
QGX_ENTRY(qgxCommandBufferBindPolygonState, qgx_impl_qgxCommandBufferBindPolygonState);
QGX_ENTRY(qgxCommandBufferBindDepthStencilState, qgx_impl_qgxCommandBufferBindDepthStencilState);
QGX_ENTRY(qgxCommandBufferSetPointSize, qgx_impl_qgxCommandBufferSetPointSize);
QGX_ENTRY(qgxCommandBufferBindVertexAttribState, qgx_impl_qgxCommandBufferBindVertexAttribState);
QGX_ENTRY(qgxCommandBufferBindVertexStreamState, qgx_impl_qgxCommandBufferBindVertexStreamState);
