// Recording entries for render targets and target clears. Textures go into the stream as pinned
// copies and views by value, so the recording stays valid when the game reuses its objects.
#include <cstring>

#include "gfx/qgx/api/qgx_api_state_rt.h"
#include "gfx/qgx/api/qgx_cmd_internal.h"
#include "gfx/qgx/procs/qgx_procs.h"

using namespace qgx_rt;

namespace {

constexpr i32 kMaxColorTargets = 8;

// w1 colour count, x2 colour texture objects (may be null), x3 colour view objects (may be null),
// x4 depth texture, x5 depth view. A count the target array cannot hold is logged and clamped:
// a positive one to all eight targets, a negative one to none.
void qgx_impl_qgxCommandBufferSetRenderTargets(Cpu *c) {
  i32 n = w(c, 1);
  if ((u32)n > (u32)kMaxColorTargets) {
    rt_log("qgx: SetRenderTargets with %d colour targets", n);
    n = n > 0 ? kMaxColorTargets : 0;
  }
  const u64 *tex = arg_p<const u64>(c, 2);
  const u64 *views = arg_p<const u64>(c, 3);
  // Pins first: a texture that was never initialised ends the process before anything is
  // appended.
  p_set_rt rt{};
  rt.n = n;
  for (i32 i = 0; i < n; ++i) {
    rt.color[i] = cmd_tex_pin(tex ? (const tex_t *)(uintptr_t)tex[i] : nullptr);
    cmd_copy_view(&rt.cview[i], &rt.has_cview[i], views ? (const view_t *)(uintptr_t)views[i] : nullptr);
  }
  rt.depth = cmd_tex_pin(arg_p<const tex_t>(c, 4));
  cmd_copy_view(&rt.dview, &rt.has_dview, arg_p<const view_t>(c, 5));
  auto *p = (p_set_rt *)cmd_rec(cmd_of(c), OP_SET_RT, sizeof(p_set_rt));
  // Field by field: the record's padding stays as cmd_rec zeroed it.
  p->n = rt.n;
  memcpy(p->color, rt.color, sizeof rt.color);
  memcpy(p->cview, rt.cview, sizeof rt.cview);
  memcpy(p->has_cview, rt.has_cview, sizeof rt.has_cview);
  p->depth = rt.depth;
  p->dview = rt.dview;
  p->has_dview = rt.has_dview;
}

// w1 target index, x2 four 32-bit values, w3 channel mask. The values are kept as bits: the
// target's format decides whether they are floats or integers.
void clear_color(Cpu *c, const char *entry) {
  const u32 *rgba = need<u32>(c, 2, entry, "colour");
  auto *p = (p_clear_color *)cmd_rec(cmd_of(c), OP_CLEAR_COLOR, sizeof(p_clear_color));
  p->index = w(c, 1);
  p->mask = w(c, 3);
  memcpy(p->rgba, rgba, sizeof p->rgba);
}
void qgx_impl_qgxCommandBufferClearColor(Cpu *c) { clear_color(c, "ClearColor"); }
void qgx_impl_qgxCommandBufferClearColori(Cpu *c) { clear_color(c, "ClearColori"); }

// v0 depth, x1 depth mask (boolean), w2 stencil, w3 stencil mask.
void qgx_impl_qgxCommandBufferClearDepthStencil(Cpu *c) {
  auto *p = (p_clear_ds *)cmd_rec(cmd_of(c), OP_CLEAR_DS, sizeof(p_clear_ds));
  p->depth = arg_s(c, 0);
  p->depth_mask = boolean(c, 1);
  p->stencil = w(c, 2);
  p->stencil_mask = w(c, 3);
}

}  // namespace

QGX_ENTRY(qgxCommandBufferSetRenderTargets, qgx_impl_qgxCommandBufferSetRenderTargets);
QGX_ENTRY(qgxCommandBufferClearColor, qgx_impl_qgxCommandBufferClearColor);
QGX_ENTRY(qgxCommandBufferClearColori, qgx_impl_qgxCommandBufferClearColori);
QGX_ENTRY(qgxCommandBufferClearDepthStencil, qgx_impl_qgxCommandBufferClearDepthStencil);
