// The store's key and the regions of a texture.
#include <xxhash.h>

#include <algorithm>

#include "gfx/vk/tex/store/texpre_int.h"

u64 vk_texpre_hash(const void *p, u64 n) { return XXH3_64bits(p, (size_t)n); }

u64 vk_texpre_key(i32 format, const VkTexpreRegion *regions, u32 n, const void *storage, u64 size) {
  // The shape seeds the hash of the bytes: the same bytes read as another format, size, level or
  // layer count decode to other texels and must not find this texture's file.
  XXH64_hash_t shape = XXH3_64bits(&format, sizeof format);
  shape = XXH3_64bits_withSeed(&n, sizeof n, shape);
  if (n) shape = XXH3_64bits_withSeed(regions, (size_t)n * sizeof *regions, shape);
  return XXH3_64bits_withSeed(storage, (size_t)size, shape);
}

u32 vk_texpre_regions(const qgx_texdesc *d, u32 levels, u32 layers, VkTexpreRegion *out) {
  const bool one_row = d->target == QGX_TEXTURE_TARGET_1D || d->target == QGX_TEXTURE_TARGET_1D_ARRAY;
  const bool slices = d->target == QGX_TEXTURE_TARGET_3D;
  u32 n = 0;
  for (u32 l = 0; l < levels; l++) {
    const u32 w = std::max(d->width >> std::min(l, 31u), 1u);
    const u32 h = one_row ? 1 : std::max(d->height >> std::min(l, 31u), 1u);
    const u32 sl = slices ? std::max(d->depth >> std::min(l, 31u), 1u) : 1;
    for (u32 layer = 0; layer < layers; layer++) out[n++] = VkTexpreRegion{w, h, sl, l, layer};
  }
  return n;
}

u64 vk_texpre_region_bytes(const VkTexpreRegion *r) {
  // Regions read from files may claim any size: a product past 64 bits saturates.
  u64 v = ((u64)r->w + 3) / 4 * (((u64)r->h + 3) / 4);
  if (__builtin_mul_overflow(v, (u64)r->slices * 16, &v)) return ~0ull;
  return v;
}
