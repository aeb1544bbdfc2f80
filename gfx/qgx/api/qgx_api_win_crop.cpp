// The window's crop rectangle: the part of each presented texture that is shown.
#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "gfx/qgx/api/qgx_api_win.h"
#include "gfx/qgx/api/qgx_api_win_int.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

void set_crop(Cpu *c) {
  win_t *w = arg_p<win_t>(c, 0);
  const i32 r[4] = {(i32)arg_x(c, 1), (i32)arg_x(c, 2), (i32)arg_x(c, 3), (i32)arg_x(c, 4)};
  const bool same = r[0] == w->crop[0] && r[1] == w->crop[1] && r[2] == w->crop[2] && r[3] == w->crop[3];
  if (!same && (rt_trace & RT_TRACE_GFX)) rt_log("qgx: WindowCrop %d,%d %dx%d", r[0], r[1], r[2], r[3]);
  for (int i = 0; i < 4; ++i) w->crop[i] = r[i];
}

// Without a crop of its own the window shows its whole first texture.
void get_crop(Cpu *c) {
  const win_t *w = arg_p<const win_t>(c, 0);
  QGXrectangle *out = arg_p<QGXrectangle>(c, 1);
  const i32 *r = w->crop;
  if (r[2] != 0 || r[3] != 0) {
    *out = {r[0], r[1], r[2], r[3]};
  } else if (w->ntex > 0 && w->tex[0]) {
    *out = {0, 0, (i32)w->tex[0]->d.width, (i32)w->tex[0]->d.height};
  } else {
    *out = {r[0], r[1], 0, 0};
  }
}

}  // namespace

QGX_ENTRY(qgxWindowSetCrop, set_crop);
QGX_ENTRY(qgxWindowGetCrop, get_crop);
