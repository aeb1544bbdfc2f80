// TEMP stub: the least bodies of the window, render-target, bind and texture-copy entries the
// test title's frame loop calls, until their real implementations land.
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_cmd_internal.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_frame.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

cmd_t *cmd_of(Cpu *c) { return arg_p<cmd_t>(c, 0); }

template <u32 op>
void set_pool(Cpu *c) {
  auto *p = (p_set_pool *)cmd_rec(cmd_of(c), op, sizeof(p_set_pool));
  p->pool = arg_x(c, 1);
}

void copy_b2t(Cpu *c) {
  auto *p = (p_copy_b2t *)cmd_rec(cmd_of(c), OP_COPY_B2T, sizeof(p_copy_b2t));
  p->src = arg_x(c, 1);
  p->tex = cmd_tex_pin(arg_p<const tex_t>(c, 2));
  cmd_copy_view(&p->view, &p->has_view, arg_p<const view_t>(c, 3));
  p->r = *arg_p<const QGXcopyRegion>(c, 4);
  p->flags = (i32)arg_x(c, 5);
}

void copy_t2t(Cpu *c) {
  auto *p = (p_copy_t2t *)cmd_rec(cmd_of(c), OP_COPY_T2T, sizeof(p_copy_t2t));
  p->src = cmd_tex_pin(arg_p<const tex_t>(c, 1));
  cmd_copy_view(&p->sv, &p->has_sv, arg_p<const view_t>(c, 2));
  p->sr = *arg_p<const QGXcopyRegion>(c, 3);
  p->dst = cmd_tex_pin(arg_p<const tex_t>(c, 4));
  cmd_copy_view(&p->dv, &p->has_dv, arg_p<const view_t>(c, 5));
  p->dr = *arg_p<const QGXcopyRegion>(c, 6);
  p->flags = (i32)arg_x(c, 7);
}

}  // namespace

QGX_ENTRY(qgxCommandBufferSetTexturePool, set_pool<OP_SET_TEX_POOL>);
QGX_ENTRY(qgxCommandBufferSetSamplerPool, set_pool<OP_SET_SAMP_POOL>);
QGX_ENTRY(qgxCommandBufferCopyBufferToTexture, copy_b2t);
QGX_ENTRY(qgxCommandBufferCopyTextureToTexture, copy_t2t);
