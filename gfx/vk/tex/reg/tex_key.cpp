// What makes two texture descriptions one image, and whether an image mirrors guest memory.
#include <cstring>

#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"

void make_key(const tex_t *t, TexKey *k) {
  memset(k, 0, sizeof *k);
  k->addr = t->mem;
  k->d = t->d;
  k->d.flags &= ~TEX_KEY_IGNORED_FLAGS;
  k->has_layout = t->has_layout;
  memcpy(k->layout, t->layout, sizeof k->layout);
}

void tex_desc_swizzle(const qgx_texdesc *d, u8 out[4]) {
  const u8 sw[4] = {(u8)d->swizzle_r, (u8)d->swizzle_g, (u8)d->swizzle_b, (u8)d->swizzle_a};
  const bool none = !sw[0] && !sw[1] && !sw[2] && !sw[3];
  for (int i = 0; i < 4; i++) out[i] = none ? (u8)(2 + i) : sw[i];
}

int same_but_swizzle(const TexKey *a, const TexKey *b) {
  TexKey x = *a, y = *b;
  x.d.swizzle_r = x.d.swizzle_g = x.d.swizzle_b = x.d.swizzle_a = 0;
  y.d.swizzle_r = y.d.swizzle_g = y.d.swizzle_b = y.d.swizzle_a = 0;
  return memcmp(&x, &y, sizeof x) == 0;
}

namespace {

// Flags of textures the GPU alone writes or lays out its own way.
constexpr i32 kGpuFlags = QGX_TEXTURE_FLAGS_DISPLAY | QGX_TEXTURE_FLAGS_COMPRESSIBLE | QGX_TEXTURE_FLAGS_ADAPTIVE_ZCULL |
                          QGX_TEXTURE_FLAGS_DEPTH16_PREFER_FAST_CLEAR | QGX_TEXTURE_FLAGS_ZCULL_SUPPORT_STENCIL;

// The flags of the texture's memory pool; 0 without one. The pool object is the game's: it is
// read only where the host may read for the game.
u32 pool_flags(u64 pool) {
  if (!pool || !qgx_host_may_read(pool, sizeof(pool_t))) return 0;
  return ((const pool_t *)(uintptr_t)pool)->flags;
}

}  // namespace

int tex_mirrored(const tex_t *t) {
  if (t->mem == 0 || (t->mem >= TEX_GPU_ONLY_LO && t->mem < TEX_GPU_ONLY_HI)) return 0;
  if (t->has_layout) return 1;  // packaged texels from the game's data
  const qgx_texdesc &d = t->d;
  if (!(pool_flags(t->pool) & (QGX_MEMORY_POOL_FLAGS_CPU_UNCACHED | QGX_MEMORY_POOL_FLAGS_CPU_CACHED))) return 0;
  if (d.flags & kGpuFlags) return 0;
  if (d.samples > 1 || d.target == QGX_TEXTURE_TARGET_BUFFER) return 0;
  return !(d.format >= 49 && d.format <= 54);  // depth and stencil formats
}
