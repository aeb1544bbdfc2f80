/*
 * Builds texture records from plain numbers and empties the texture registry under its lock.
 */
#include "tests/vk/tex/image/image_tex.h"

#include <vector>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"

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

void image_tex_destroy_all(void) {
  tex_lock_enter();
  // Entries are gathered before the first is destroyed, so destroy_tex cannot change the map in
  // the middle of the walk.
  std::vector<Tex *> all;
  for (u32 i = 0; i < tex_reg.by_key.cap; i++)
    if (tex_reg.by_key.vals && tex_reg.by_key.vals[i]) all.push_back((Tex *)tex_reg.by_key.vals[i]);
  for (Tex *e : all) destroy_tex(e);
  tex_lock_leave();
}
