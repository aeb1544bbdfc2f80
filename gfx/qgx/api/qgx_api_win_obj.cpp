// The window object: Initialize from a builder and the window's own settings.
#include <cstring>

#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "cpu/cpu.h"
#include "cpu/hostfn.h"
#include "gfx/qgx/api/qgx_api_win_int.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

win_t *win(Cpu *c) { return arg_p<win_t>(c, 0); }

i32 active_of(const win_t *w) { return w->active ? w->active : w->ntex; }

// A refused description keeps the magic and the counts, so that a later present of it names the
// window rather than reading empty texture slots.
void initialize(Cpu *c) {
  win_t *w = win(c);
  const win_builder_t *b = arg_p<const win_builder_t>(c, 1);
  memset(w, 0, sizeof *w);
  w->magic = QGX_WIN_MAGIC;
  w->native = b->native;
  w->ntex = b->ntex;
  w->interval = b->interval;
  w->active = b->active ? b->active : b->ntex;
  if (w->ntex < 2 || w->ntex > 4 || w->active < 2 || w->active > w->ntex) {
    rt_log("qgx: WindowInitialize with %d textures, %d active", w->ntex, w->active);
    ret_x(c, 0);
    return;
  }
  for (int i = 0; i < 4; ++i) w->tex[i] = b->tex[i];
  if (rt_trace & RT_TRACE_GFX) {
    const tex_t *t = w->tex[0];
    rt_log("qgx: WindowInitialize %d textures, interval %d, first %ux%u format %#x", w->ntex, w->interval,
           t ? t->d.width : 0u, t ? t->d.height : 0u, t ? (u32)t->d.format : 0u);
  }
  ret_x(c, 1);
}

// The window lives as long as the game's object; nothing is given back.
void finalize(Cpu *) {}

// A change of interval changes the game's speed, so it is always logged with its caller.
void set_interval(Cpu *c) {
  win_t *w = win(c);
  const i32 to = (i32)arg_x(c, 1);
  if (to != w->interval) {
    char from[160];
    rt_log("qgx: present interval %d -> %d (from %s)", w->interval, to, ldr_describe(c->x[30], from, sizeof from));
  }
  w->interval = to;
}

void get_interval(Cpu *c) { ret_x(c, (u32)win(c)->interval); }
void get_native(Cpu *c) { ret_x(c, win(c)->native); }
void get_ntex(Cpu *c) { ret_x(c, (u32)win(c)->ntex); }

void set_active(Cpu *c) {
  win_t *w = win(c);
  const i32 n = (i32)arg_x(c, 1);
  if (n < 2 || n > w->ntex) rt_fatal("qgx: invalid active window texture count %d", n);
  w->active = n;
}

void get_active(Cpu *c) { ret_x(c, (u32)active_of(win(c))); }

void set_label(Cpu *) {}

}  // namespace

QGX_ENTRY(qgxWindowInitialize, initialize);
QGX_ENTRY(qgxWindowFinalize, finalize);
QGX_ENTRY(qgxWindowSetPresentInterval, set_interval);
QGX_ENTRY(qgxWindowGetPresentInterval, get_interval);
QGX_ENTRY(qgxWindowGetNativeWindow, get_native);
QGX_ENTRY(qgxWindowGetNumTextures, get_ntex);
QGX_ENTRY(qgxWindowSetNumActiveTextures, set_active);
QGX_ENTRY(qgxWindowGetNumActiveTextures, get_active);
QGX_ENTRY(qgxWindowSetDebugLabel, set_label);
