// Recording entries for on/off switches, conditional rendering, stencil values, polygon offset,
// the blend constant colour and the alpha reference.
#include <cstring>

#include "gfx/qgx/api/qgx_api_state_rt.h"
#include "gfx/qgx/api/qgx_cmd_internal.h"
#include "gfx/qgx/procs/qgx_procs.h"

using namespace qgx_rt;

namespace {

// x1 boolean: one p_flag record of op.
void flag(Cpu *c, u32 op) {
  auto *p = (p_flag *)cmd_rec(cmd_of(c), op, sizeof(p_flag));
  p->value = boolean(c, 1);
}
void qgx_impl_qgxCommandBufferSetDepthClamp(Cpu *c) { flag(c, OP_DEPTH_CLAMP); }
void qgx_impl_qgxCommandBufferSetRenderEnable(Cpu *c) { flag(c, OP_RENDER_ENABLE); }
void qgx_impl_qgxCommandBufferSetRasterizerDiscard(Cpu *c) { flag(c, OP_RASTER_DISCARD); }

// x1 boolean enable, w2 restart index.
void qgx_impl_qgxCommandBufferSetPrimitiveRestart(Cpu *c) {
  auto *p = (p_prim_restart *)cmd_rec(cmd_of(c), OP_PRIM_RESTART, sizeof(p_prim_restart));
  p->enable = boolean(c, 1);
  p->index = (u32)arg_x(c, 2);
}

// w1 mode, x2 counter address. Only modes 0 and 1 exist; any other value (a negative one
// included) would leave the replay guessing whether to draw, so it ends the process.
void qgx_impl_qgxCommandBufferSetRenderEnableConditional(Cpu *c) {
  const i32 mode = w(c, 1);
  if ((u32)mode > 1) rt_fatal("qgx: SetRenderEnableConditional: unknown mode %d", mode);
  auto *p = (p_render_cond *)cmd_rec(cmd_of(c), OP_RENDER_COND, sizeof(p_render_cond));
  p->mode = mode;
  p->addr = arg_x(c, 2);
}

// w1 face bits, w2 the value; `which` names the one value the record sets.
enum : i32 { kValueMask = 0, kWriteMask = 1, kRef = 2 };
void stencil(Cpu *c, i32 which) {
  auto *p = (p_stencil *)cmd_rec(cmd_of(c), OP_STENCIL, sizeof(p_stencil));
  p->face = w(c, 1);
  const i32 v = w(c, 2);
  if (which == kValueMask) p->value_mask = v;
  if (which == kWriteMask) p->mask = v;
  if (which == kRef) p->ref = v;
  p->which = which;
}
void qgx_impl_qgxCommandBufferSetStencilValueMask(Cpu *c) { stencil(c, kValueMask); }
void qgx_impl_qgxCommandBufferSetStencilMask(Cpu *c) { stencil(c, kWriteMask); }
void qgx_impl_qgxCommandBufferSetStencilRef(Cpu *c) { stencil(c, kRef); }

// v0 factor, v1 units, v2 clamp.
void qgx_impl_qgxCommandBufferSetPolygonOffsetClamp(Cpu *c) {
  auto *p = (p_poly_offset *)cmd_rec(cmd_of(c), OP_POLY_OFFSET, sizeof(p_poly_offset));
  p->factor = arg_s(c, 0);
  p->units = arg_s(c, 1);
  p->clamp = arg_s(c, 2);
}

// x1 four floats, read now.
void qgx_impl_qgxCommandBufferSetBlendColor(Cpu *c) {
  const float *rgba = need<float>(c, 1, "SetBlendColor", "colour");
  auto *p = (p_blend_color *)cmd_rec(cmd_of(c), OP_BLEND_COLOR, sizeof(p_blend_color));
  memcpy(p->rgba, rgba, sizeof p->rgba);
}

// v0 reference.
void qgx_impl_qgxCommandBufferSetAlphaRef(Cpu *c) {
  auto *p = (p_alpha_ref *)cmd_rec(cmd_of(c), OP_ALPHA_REF, sizeof(p_alpha_ref));
  p->ref = arg_s(c, 0);
}

}  // namespace

QGX_ENTRY(qgxCommandBufferSetDepthClamp, qgx_impl_qgxCommandBufferSetDepthClamp);
QGX_ENTRY(qgxCommandBufferSetRenderEnable, qgx_impl_qgxCommandBufferSetRenderEnable);
QGX_ENTRY(qgxCommandBufferSetRasterizerDiscard, qgx_impl_qgxCommandBufferSetRasterizerDiscard);
QGX_ENTRY(qgxCommandBufferSetPrimitiveRestart, qgx_impl_qgxCommandBufferSetPrimitiveRestart);
QGX_ENTRY(qgxCommandBufferSetRenderEnableConditional, qgx_impl_qgxCommandBufferSetRenderEnableConditional);
QGX_ENTRY(qgxCommandBufferSetStencilValueMask, qgx_impl_qgxCommandBufferSetStencilValueMask);
QGX_ENTRY(qgxCommandBufferSetStencilMask, qgx_impl_qgxCommandBufferSetStencilMask);
QGX_ENTRY(qgxCommandBufferSetStencilRef, qgx_impl_qgxCommandBufferSetStencilRef);
QGX_ENTRY(qgxCommandBufferSetPolygonOffsetClamp, qgx_impl_qgxCommandBufferSetPolygonOffsetClamp);
QGX_ENTRY(qgxCommandBufferSetBlendColor, qgx_impl_qgxCommandBufferSetBlendColor);
QGX_ENTRY(qgxCommandBufferSetAlphaRef, qgx_impl_qgxCommandBufferSetAlphaRef);
