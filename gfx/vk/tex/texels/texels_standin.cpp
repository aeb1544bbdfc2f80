// Stand-in until uploads bring their own: three-component texels widened to four and back. The
// fourth component is left zero; images of these formats read alpha as one through their view.
#include <cstring>

#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"

void expand_rgb(int format, const u8 *src, u8 *dst, size_t n) {
  const size_t c = (size_t)qgx_fmt_bpb(format, nullptr, nullptr) / 3;
  for (size_t i = 0; i < n; i++) {
    memcpy(dst + i * 4 * c, src + i * 3 * c, 3 * c);
    memset(dst + i * 4 * c + 3 * c, 0, c);
  }
}

void shrink_rgb(int format, const u8 *src, u8 *dst, size_t n) {
  const size_t c = (size_t)qgx_fmt_bpb(format, nullptr, nullptr) / 3;
  for (size_t i = 0; i < n; i++) memcpy(dst + i * 3 * c, src + i * 4 * c, 3 * c);
}
