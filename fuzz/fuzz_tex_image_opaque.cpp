// The opacity proof of ASTC data that decides whether a texture may become BC1, on arbitrary
// bytes as the game's texture storage holds them. Input as fuzz_tex_astc's: byte 0 chooses the
// footprint, bytes 1 and 2 are not read, the rest are blocks. Whenever the blocks are called
// opaque, every one of them must decode with alpha 255 in every texel (a block the decoder
// rejects decodes to opaque magenta).
//
// Seeded with fuzz_tex_astc's blocks:
//   fuzz_tex_image_opaque corpus/ <build>/fuzz/seeds/tex_astc
#include <cstdlib>

#include "gfx/qgx/tex/tex_astc.h"
#include "gfx/qgx/tex/tex_astc_int.h"
#include "gfx/vk/tex/image/tex_image_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t n) {
  if (n < 3) return 0;
  const AstcFootprint f = astc_footprint((data[0] & 0x7F) % 14);
  const uint8_t *blocks = data + 3;
  const size_t bytes = n - 3;
  if (!astc_opaque(blocks, bytes)) return 0;
  u8 out[12 * 12 * 4];
  for (size_t o = 0; o + 16 <= bytes; o += 16) {
    astc_decode_block(blocks + o, f.w, f.h, false, out);
    for (int t = 0; t < f.w * f.h; t++)
      if (out[t * 4 + 3] != 255) abort();
  }
  return 0;
}
