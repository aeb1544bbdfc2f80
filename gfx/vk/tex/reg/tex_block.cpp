// The block an image stores its texels in, as a copy between two images through a buffer sees it.
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"

u32 img_block(const Tex *e, u32 *bw, u32 *bh) {
  const TexVkFormat &f = e->f;
  if (f.astc_bc7 == 1 || f.astc_bc7 == 2) {  // ASTC encoded again as BC7 or BC1
    *bw = *bh = 4;
    return f.astc_bc7 == 1 ? 16 : 8;
  }
  if (f.astc_bw) {  // ASTC decoded to RGBA8
    *bw = *bh = 1;
    return 4;
  }
  u32 w = 0, h = 0;
  const int bytes = qgx_fmt_bpb(e->t.d.format, &w, &h);
  *bw = w;
  *bh = h;
  if (bytes <= 0) return 0;
  if (f.expand_rgb) {  // three components in the console's bytes, four in the image
    *bw = *bh = 1;
    return (u32)bytes / 3 * 4;
  }
  return f.vk == f.ideal ? (u32)bytes : 0;  // a substitute's bytes mean something else
}
