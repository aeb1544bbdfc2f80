// Three-component texels have no Vulkan image format the device can sample everywhere, so they are
// stored with a fourth component that reads as one; the texel code shrinks them back on the way to
// guest memory.
#include <cstring>

#include "gfx/vk/tex/reg/tex_reg_int.h"

namespace {

// Bytes per component and the bit pattern of "one" of QGX formats 25..34 (RGB8, RGB8SN, RGB8UI,
// RGB8I, RGB16F, RGB16, RGB16SN, RGB16UI, RGB16I, RGB32F); the integer 32-bit ones follow.
struct RgbComp {
  u32 e, one;
};
constexpr int RGB_FIRST = 25;
constexpr RgbComp RGB_COMP[] = {
    {1, 255}, {1, 127}, {1, 1}, {1, 1}, {2, 0x3C00}, {2, 65535}, {2, 32767}, {2, 1}, {2, 1}, {4, 0x3F800000},
};

RgbComp rgb_comp(int format) {
  int i = format - RGB_FIRST;
  if (i >= 0 && i < (int)(sizeof RGB_COMP / sizeof RGB_COMP[0])) return RGB_COMP[i];
  return {4, 1};  // RGB32UI, RGB32I
}

}  // namespace

void expand_rgb(int format, const u8 *src, u8 *dst, size_t n) {
  RgbComp c = rgb_comp(format);
  u8 one[4];
  // Little-endian, as the image stores it.
  for (u32 b = 0; b < 4; b++) one[b] = (u8)(c.one >> (8 * b));
  for (size_t i = 0; i < n; i++) {
    memcpy(dst, src, 3 * c.e);
    memcpy(dst + 3 * c.e, one, c.e);
    src += 3 * c.e;
    dst += 4 * c.e;
  }
}

void shrink_rgb(int format, const u8 *src, u8 *dst, size_t n) {
  RgbComp c = rgb_comp(format);
  for (size_t i = 0; i < n; i++) {
    memcpy(dst, src, 3 * c.e);
    src += 4 * c.e;
    dst += 3 * c.e;
  }
}
