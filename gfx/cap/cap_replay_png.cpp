// The picture of a replayed present, comparable byte for byte with the recorder's reference shot
// in its colour channels.
#include <cstdlib>

#include "core/base/host.h"
#include "core/diag/diag_png.h"
#include "gfx/cap/cap_replay_int.h"
#include "gfx/qgx/tex/qgx_tex.h"

// Waits for outstanding work, reads the first level into tightly packed rows of four bytes a pixel
// and rewrites the pixels in place before the PNG is written. Another format returns before the
// wait, leaving no picture.
void cap_save_png(const GfxBackend *be, tex_t *t, const char *path) {
  const i32 f = t->d.format;
  const bool bgra = f == QGX_FORMAT_BGRA8 || f == QGX_FORMAT_BGRA8_SRGB;
  if (!bgra && f != QGX_FORMAT_RGBA8 && f != QGX_FORMAT_RGBA8_SRGB) {
    rt_log("cap: present of QGX format %#x not saved (8-bit RGBA and BGRA only)", (unsigned)f);
    return;
  }
  be->finish();
  const u32 w = t->d.width, h = t->d.height;
  u8 *px = static_cast<u8 *>(malloc((size_t)w * 4 * h));
  if (!px) rt_fatal("cap: out of memory for the image");
  const QGXcopyRegion r = {0, 0, 0, (i32)w, (i32)h, 1};
  const view_t v = {};
  be->read_texels(t, &v, &r, px, (i64)w * 4, (i64)w * 4 * h);
  for (size_t i = 0; i < (size_t)w * h; i++) {
    u8 *p = px + 4 * i;
    // Swaps the first and third bytes: 10, 20, 30 in blue, green, red order become 30, 20, 10.
    if (bgra) {
      const u8 b = p[0];
      p[0] = p[2];
      p[2] = b;
    }
    p[3] = 255;
  }
  rt_write_png(path, px, w, h);
  free(px);
}
