// A recorded ASTC texture as BC7: each region deswizzled from the recorded storage, each slice
// decoded to RGBA8 on the CPU and cut into 4x4 blocks for the BC7 block encoder.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gfx/qgx/tex/tex_astc.h"
#include "gfx/qgx/tex/tex_deswizzle.h"
#include "gfx/vk/tex/bc7/bc7enc_c.h"
#include "gfx/vk/tex/store/texpre_int.h"

void texpre_bc7_slice(const u8 *rgba, u32 w, u32 h, u8 *out) {
  u8 block[64];
  for (u32 y = 0; y < h; y += 4)
    for (u32 x = 0; x < w; x += 4) {
      // Texels past the right or bottom edge repeat the last column or row.
      for (u32 j = 0; j < 4; j++) {
        const u64 row = std::min(y + j, h - 1);
        for (u32 i = 0; i < 4; i++)
          memcpy(block + (j * 4 + i) * 4, rgba + (row * w + std::min(x + i, w - 1)) * 4, 4);
      }
      bc7enc_c_block(out, block);
      out += 16;
    }
}

int texpre_encode_src(const TexpreSrc *s, u8 *out, u64 *texels, const char **cause) {
  // The largest region's blocks and slice of texels bound the two work buffers.
  u64 most_raw = 0, most_rgba = 0;
  for (u32 i = 0; i < s->n; i++) {
    const VkTexpreRegion &r = s->regions[i];
    const u64 pitch = ((u64)r.w + s->bw - 1) / s->bw * 16, rows = ((u64)r.h + s->bh - 1) / s->bh;
    most_raw = std::max(most_raw, pitch * rows * r.slices);
    most_rgba = std::max(most_rgba, (u64)r.w * r.h * 4);
  }
  u8 *raw = (u8 *)malloc(most_raw), *rgba = (u8 *)malloc(most_rgba);
  int ok = raw && rgba;
  if (!ok) *cause = "out of memory for its texels";
  for (u32 i = 0; ok && i < s->n; i++) {
    const VkTexpreRegion &r = s->regions[i];
    const u64 pitch = ((u64)r.w + s->bw - 1) / s->bw * 16, slice = ((u64)r.h + s->bh - 1) / s->bh * pitch;
    if (qgx_deswizzle(&s->d, r.level, r.layer, s->storage, raw, pitch) != 0) {
      *cause = "a level of its storage cannot be deswizzled";
      ok = 0;
      break;
    }
    for (u32 z = 0; z < r.slices; z++) {
      astc_decode_ldr(raw + z * slice, (int)r.w, (int)r.h, (int)s->bw, (int)s->bh, s->srgb, rgba);
      texpre_bc7_slice(rgba, r.w, r.h, out);
      out += ((u64)r.w + 3) / 4 * (((u64)r.h + 3) / 4) * 16;
      *texels += (u64)r.w * r.h;
    }
  }
  free(raw);
  free(rgba);
  return ok;
}
