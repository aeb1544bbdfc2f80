// The window builder: what WindowInitialize will take, kept in the game's builder object.
#include <cstring>

#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "gfx/qgx/api/qgx_api_win_int.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

win_builder_t *wb(Cpu *c) { return arg_p<win_builder_t>(c, 0); }

void set_defaults(Cpu *c) {
  win_builder_t *b = wb(c);
  const u64 dev = b->dev;
  memset(b, 0, sizeof *b);
  b->dev = dev;
  b->interval = 1;
}

void set_device(Cpu *c) { wb(c)->dev = arg_x(c, 1); }
void set_native(Cpu *c) { wb(c)->native = arg_x(c, 1); }

// The count is read unsigned, so a negative count is as wrong as five. The slots beyond the
// count keep what they held.
void set_textures(Cpu *c) {
  win_builder_t *b = wb(c);
  const i32 count = (i32)arg_x(c, 1);
  const u64 *list = arg_p<const u64>(c, 2);
  if ((u32)count > 4 || (!list && count != 0))
    rt_fatal("qgx: WindowBuilderSetTextures with %d textures at %p", count, (const void *)list);
  b->ntex = count;
  for (int i = 0; i < count; ++i) b->tex[i] = (tex_t *)(uintptr_t)list[i];
}

void set_active(Cpu *c) {
  const i32 n = (i32)arg_x(c, 1);
  if (n < 2 || n > 4) rt_fatal("qgx: unsupported active texture count %d", n);
  wb(c)->active = n;
}

void get_active(Cpu *c) {
  const win_builder_t *b = wb(c);
  ret_x(c, (u32)(b->active ? b->active : b->ntex));
}

void set_interval(Cpu *c) { wb(c)->interval = (i32)arg_x(c, 1); }
void get_device(Cpu *c) { ret_x(c, wb(c)->dev); }
void get_native(Cpu *c) { ret_x(c, wb(c)->native); }
void get_interval(Cpu *c) { ret_x(c, (u32)wb(c)->interval); }
void get_ntex(Cpu *c) { ret_x(c, (u32)wb(c)->ntex); }

void get_texture(Cpu *c) {
  const win_builder_t *b = wb(c);
  const i32 i = (i32)arg_x(c, 1);
  ret_x(c, i >= 0 && i <= 3 && i < b->ntex ? (u64)(uintptr_t)b->tex[i] : 0);
}

}  // namespace

QGX_ENTRY(qgxWindowBuilderSetDefaults, set_defaults);
QGX_ENTRY(qgxWindowBuilderSetDevice, set_device);
QGX_ENTRY(qgxWindowBuilderSetNativeWindow, set_native);
QGX_ENTRY(qgxWindowBuilderSetTextures, set_textures);
QGX_ENTRY(qgxWindowBuilderSetNumActiveTextures, set_active);
QGX_ENTRY(qgxWindowBuilderGetNumActiveTextures, get_active);
QGX_ENTRY(qgxWindowBuilderSetPresentInterval, set_interval);
QGX_ENTRY(qgxWindowBuilderGetDevice, get_device);
QGX_ENTRY(qgxWindowBuilderGetNativeWindow, get_native);
QGX_ENTRY(qgxWindowBuilderGetPresentInterval, get_interval);
QGX_ENTRY(qgxWindowBuilderGetNumTextures, get_ntex);
QGX_ENTRY(qgxWindowBuilderGetTexture, get_texture);
