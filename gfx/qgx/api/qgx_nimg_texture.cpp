// A texture from a native image: the texture entry runs with a builder made for the call, so the
// texture keeps no reference to the native image and outlives its finalisation unchanged.
#include <cstring>

#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "gfx/qgx/api/qgx_nimg.h"
#include "gfx/qgx/api/qgx_obj.h"

// The procedure table's entry of qgxTextureInitialize, with its call accounting.
void qgxp_qgxTextureInitialize(Cpu *c);

namespace {

u32 or_one(u32 v) { return v ? v : 1; }

}  // namespace

void nimg_texture(Cpu *c) {
  const nimage_t *img = arg_p<const nimage_t>(c, 1);
  if (!img || img->magic != QGX_NIMG_MAGIC)
    rt_fatal("qgx2: TextureInitializeFromNativeImage with an uninitialized native image");
  // The game's builder object is 128 bytes; the entry reads only the record at its start.
  alignas(16) union {
    tex_builder_t b;
    u8 bytes[128];
  } u;
  memset(&u, 0, sizeof u);
  qgx_texdesc &d = u.b.d;
  d.target = QGX_TEXTURE_TARGET_2D;
  d.format = (i32)img->format;
  d.width = or_one(img->handle >> 16);
  d.height = or_one(img->handle & 0xFFFFu);
  d.depth = d.levels = 1;
  d.swizzle_r = 2;
  d.swizzle_g = 3;
  d.swizzle_b = 4;
  d.swizzle_a = 5;
  u64 x1 = c->x[1];
  c->x[1] = (u64)(uintptr_t)&u.b;
  qgxp_qgxTextureInitialize(c);
  c->x[1] = x1;
}
