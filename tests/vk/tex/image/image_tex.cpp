#include "tests/vk/tex/image/image_tex.h"

#include "gfx/qgx/tex/qgx_tex.h"

tex_t image_tex(i32 target, i32 format, u32 w, u32 h, u32 depth, u32 levels, u64 mem, i32 samples) {
  tex_t t{};
  t.d.target = target;
  t.d.format = format;
  t.d.width = w;
  t.d.height = h;
  t.d.depth = depth;
  t.d.levels = levels;
  t.d.samples = samples;
  qgx_tex_layout(&t.d, &t.L);
  t.mem = mem;
  return t;
}
