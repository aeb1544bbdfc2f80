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

win_builder_t *wb(Cpu *c) { return arg_p<win_builder_t>(c, 0); }
win_t *win(Cpu *c) { return arg_p<win_t>(c, 0); }
cmd_t *cmd_of(Cpu *c) { return arg_p<cmd_t>(c, 0); }

void wb_defaults(Cpu *c) {
  u64 dev = wb(c)->dev;
  memset(wb(c), 0, sizeof(win_builder_t));
  wb(c)->dev = dev;
  wb(c)->interval = 1;
}
void wb_device(Cpu *c) { wb(c)->dev = arg_x(c, 1); }
void wb_textures(Cpu *c) {
  int n = (int)(u32)arg_x(c, 1);
  const u64 *t = arg_p<const u64>(c, 2);
  if ((unsigned)n > 4 || (!t && n)) rt_fatal("qgx: WindowBuilderSetTextures with %d textures at %p", n, (const void *)t);
  wb(c)->ntex = n;
  for (int i = 0; i < n; i++) wb(c)->tex[i] = (tex_t *)(uintptr_t)t[i];
}
void wb_interval(Cpu *c) { wb(c)->interval = (i32)arg_x(c, 1); }

void win_init(Cpu *c) {
  win_t *w = win(c);
  const win_builder_t *b = arg_p<const win_builder_t>(c, 1);
  memset(w, 0, sizeof *w);
  w->magic = QGX_WIN_MAGIC;
  w->native = b->native;
  w->ntex = b->ntex;
  w->interval = b->interval;
  w->active = b->active ? b->active : b->ntex;
  if (w->ntex < 2 || w->ntex > 4 || w->active < 2 || w->active > w->ntex) {
    ret_x(c, 0);
    return;
  }
  memcpy(w->tex, b->tex, sizeof w->tex);
  ret_x(c, 1);
}

void win_acquire(Cpu *c) {
  win_t *w = win(c);
  int i = w->active ? w->next++ % w->active : 0;
  *arg_p<i32>(c, 2) = i;
  ret_x(c, 0);
}

void present(Cpu *c) {
  win_t *w = arg_p<win_t>(c, 1);
  int i = (int)arg_x(c, 2);
  if (w->magic != QGX_WIN_MAGIC || i < 0 || i > 3 || i >= w->ntex || !w->tex[i])
    rt_fatal("qgx: QueuePresentTexture of image %d on window %p", i, (void *)w);
  w->presents++;
  gfx_backend()->present(w->tex[i], w->crop, 0);
  rt_frame_presented(w->tex[i], w->presents);
}

void set_rt(Cpu *c) {
  int n = (int)(u32)arg_x(c, 1);
  if (n < 0) n = 0;
  if (n > 8) n = 8;
  const u64 *colors = arg_p<const u64>(c, 2);
  const u64 *views = arg_p<const u64>(c, 3);
  auto *p = (p_set_rt *)cmd_rec(cmd_of(c), OP_SET_RT, sizeof(p_set_rt));
  p->n = n;
  for (int i = 0; i < n; i++) {
    if (colors) p->color[i] = cmd_tex_pin((const tex_t *)(uintptr_t)colors[i]);
    if (views) cmd_copy_view(&p->cview[i], &p->has_cview[i], (const view_t *)(uintptr_t)views[i]);
  }
  p->depth = cmd_tex_pin(arg_p<const tex_t>(c, 4));
  cmd_copy_view(&p->dview, &p->has_dview, arg_p<const view_t>(c, 5));
}

void clear_color(Cpu *c) {
  auto *p = (p_clear_color *)cmd_rec(cmd_of(c), OP_CLEAR_COLOR, sizeof(p_clear_color));
  p->index = (i32)arg_x(c, 1);
  memcpy(p->rgba, arg_p<const u32>(c, 2), sizeof p->rgba);
  p->mask = (i32)arg_x(c, 3);
}

void bind_program(Cpu *c) {
  auto *p = (p_bind_program *)cmd_rec(cmd_of(c), OP_BIND_PROGRAM, sizeof(p_bind_program));
  p->prog = arg_x(c, 1);
  p->stages = (i32)arg_x(c, 2);
}

template <int kind, size_t bytes>
void bind_state(Cpu *c) {
  auto *p = (p_bind_state *)cmd_rec(cmd_of(c), OP_BIND_STATE, sizeof(p_bind_state));
  p->kind = kind;
  memcpy(p->bytes, arg_p<const u8>(c, 1), bytes);
}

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

QGX_ENTRY(qgxWindowBuilderSetDefaults, wb_defaults);
QGX_ENTRY(qgxWindowBuilderSetDevice, wb_device);
QGX_ENTRY(qgxWindowBuilderSetTextures, wb_textures);
QGX_ENTRY(qgxWindowBuilderSetPresentInterval, wb_interval);
QGX_ENTRY(qgxWindowInitialize, win_init);
QGX_ENTRY(qgxWindowAcquireTexture, win_acquire);
QGX_ENTRY(qgxQueuePresentTexture, present);
QGX_ENTRY(qgxCommandBufferSetRenderTargets, set_rt);
QGX_ENTRY(qgxCommandBufferClearColor, clear_color);
QGX_ENTRY(qgxCommandBufferBindProgram, bind_program);
QGX_ENTRY(qgxCommandBufferBindBlendState, (bind_state<0, sizeof(blend_st)>));
QGX_ENTRY(qgxCommandBufferBindColorState, (bind_state<1, sizeof(color_st)>));
QGX_ENTRY(qgxCommandBufferBindDepthStencilState, (bind_state<5, sizeof(ds_st)>));
QGX_ENTRY(qgxCommandBufferSetTexturePool, set_pool<OP_SET_TEX_POOL>);
QGX_ENTRY(qgxCommandBufferSetSamplerPool, set_pool<OP_SET_SAMP_POOL>);
QGX_ENTRY(qgxCommandBufferCopyBufferToTexture, copy_b2t);
QGX_ENTRY(qgxCommandBufferCopyTextureToTexture, copy_t2t);
