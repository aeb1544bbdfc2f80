// The readable formats and their texel decoder.
#include "gfx/vk/diag/vk_dump_fmt.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Columns are the format, its name, bytes per texel, channels, bits per channel, decoding kind and
// the red/blue swap. Depth-stencil rows give the size of the depth aspect alone, as copy_region
// reads nothing else of them. The sRGB rows use FMT_UNORM, so their values stay encoded. A row
// that uses one of the first five kinds needs 8, 16 or 32 bits, because decode steps through its
// channels in whole bytes.
const Fmt fmts[] = {
    {(VkFormat)9, "r8", 1, 1, 8, FMT_UNORM, 0},         {(VkFormat)10, "r8sn", 1, 1, 8, FMT_SNORM, 0},
    {(VkFormat)13, "r8ui", 1, 1, 8, FMT_UINT, 0},       {(VkFormat)14, "r8i", 1, 1, 8, FMT_SINT, 0},
    {(VkFormat)15, "r8srgb", 1, 1, 8, FMT_UNORM, 0},    {(VkFormat)16, "rg8", 2, 2, 8, FMT_UNORM, 0},
    {(VkFormat)17, "rg8sn", 2, 2, 8, FMT_SNORM, 0},     {(VkFormat)20, "rg8ui", 2, 2, 8, FMT_UINT, 0},
    {(VkFormat)21, "rg8i", 2, 2, 8, FMT_SINT, 0},       {(VkFormat)37, "rgba8", 4, 4, 8, FMT_UNORM, 0},
    {(VkFormat)38, "rgba8sn", 4, 4, 8, FMT_SNORM, 0},   {(VkFormat)41, "rgba8ui", 4, 4, 8, FMT_UINT, 0},
    {(VkFormat)42, "rgba8i", 4, 4, 8, FMT_SINT, 0},     {(VkFormat)43, "rgba8srgb", 4, 4, 8, FMT_UNORM, 0},
    {(VkFormat)44, "bgra8", 4, 4, 8, FMT_UNORM, 1},     {(VkFormat)50, "bgra8srgb", 4, 4, 8, FMT_UNORM, 1},
    {(VkFormat)64, "rgb10a2", 4, 4, 10, FMT_RGB10A2, 0}, {(VkFormat)58, "bgr10a2", 4, 4, 10, FMT_BGR10A2, 0},
    {(VkFormat)4, "r5g6b5", 2, 3, 5, FMT_R5G6B5, 0},    {(VkFormat)70, "r16", 2, 1, 16, FMT_UNORM, 0},
    {(VkFormat)71, "r16sn", 2, 1, 16, FMT_SNORM, 0},    {(VkFormat)74, "r16ui", 2, 1, 16, FMT_UINT, 0},
    {(VkFormat)75, "r16i", 2, 1, 16, FMT_SINT, 0},      {(VkFormat)76, "r16f", 2, 1, 16, FMT_FLOAT, 0},
    {(VkFormat)77, "rg16", 4, 2, 16, FMT_UNORM, 0},     {(VkFormat)78, "rg16sn", 4, 2, 16, FMT_SNORM, 0},
    {(VkFormat)81, "rg16ui", 4, 2, 16, FMT_UINT, 0},    {(VkFormat)82, "rg16i", 4, 2, 16, FMT_SINT, 0},
    {(VkFormat)83, "rg16f", 4, 2, 16, FMT_FLOAT, 0},    {(VkFormat)91, "rgba16", 8, 4, 16, FMT_UNORM, 0},
    {(VkFormat)92, "rgba16sn", 8, 4, 16, FMT_SNORM, 0}, {(VkFormat)95, "rgba16ui", 8, 4, 16, FMT_UINT, 0},
    {(VkFormat)96, "rgba16i", 8, 4, 16, FMT_SINT, 0},   {(VkFormat)97, "rgba16f", 8, 4, 16, FMT_FLOAT, 0},
    {(VkFormat)98, "r32ui", 4, 1, 32, FMT_UINT, 0},     {(VkFormat)99, "r32i", 4, 1, 32, FMT_SINT, 0},
    {(VkFormat)100, "r32f", 4, 1, 32, FMT_FLOAT, 0},    {(VkFormat)101, "rg32ui", 8, 2, 32, FMT_UINT, 0},
    {(VkFormat)102, "rg32i", 8, 2, 32, FMT_SINT, 0},    {(VkFormat)103, "rg32f", 8, 2, 32, FMT_FLOAT, 0},
    {(VkFormat)107, "rgba32ui", 16, 4, 32, FMT_UINT, 0}, {(VkFormat)108, "rgba32i", 16, 4, 32, FMT_SINT, 0},
    {(VkFormat)109, "rgba32f", 16, 4, 32, FMT_FLOAT, 0}, {(VkFormat)122, "r11g11b10f", 4, 3, 11, FMT_R11G11B10F, 0},
    {(VkFormat)123, "rgb9e5", 4, 3, 9, FMT_RGB9E5, 0},  {(VkFormat)124, "d16", 2, 1, 16, FMT_D16, 0},
    {(VkFormat)128, "d16s8", 2, 1, 16, FMT_D16, 0},     {(VkFormat)125, "d24", 4, 1, 24, FMT_D24, 0},
    {(VkFormat)129, "d24s8", 4, 1, 24, FMT_D24, 0},     {(VkFormat)126, "d32f", 4, 1, 32, FMT_D32F, 0},
    {(VkFormat)130, "d32fs8", 4, 1, 32, FMT_D32F, 0},
};

// Reads n bytes, at most 4, with the lowest byte first: 34 12 gives 0x1234. Going byte by byte
// also spares p any alignment.
u32 rd(const u8 *p, int n) {
  u32 v = 0;
  for (int i = 0; i < n; i++) v |= (u32)p[i] << (8 * i);
  return v;
}

// The implicit leading one is added as 1024, so the exponent is lowered by the bias 15 plus the 10
// mantissa bits. For 0x3C00, e is 15 and m is 0, which gives 1024 * 2^-10 = 1.
float half_to_float(u32 h) {
  const u32 e = (h >> 10) & 31, m = h & 1023;
  const float s = (h & 0x8000) ? -1.0f : 1.0f;
  if (e == 0) return s * std::ldexp((float)m, -24);
  if (e == 31) return m ? NAN : s * INFINITY;
  return s * std::ldexp((float)(m | 1024), (int)e - 25);
}

// An unsigned small float of mbits mantissa bits and a 5-bit exponent (bias 15).
float small_float(u32 v, int mbits) {
  // The caller must pass just the channel's bits, since everything above the mantissa is taken as
  // exponent.
  const u32 m = v & ((1u << mbits) - 1), e = v >> mbits;
  // A zero exponent means no implicit leading one, so zero and the subnormals come out here.
  if (e == 0) return std::ldexp((float)m, -14 - mbits);
  if (e == 31) return m ? NAN : INFINITY;
  // With 6 mantissa bits, 0x3C0 has e = 15 and m = 0, giving 64 * 2^-6 = 1.
  return std::ldexp((float)(m | (1u << mbits)), (int)e - 15 - mbits);
}

}  // namespace

// The pointer refers to the static table, so a readback job can keep it until its completion runs.
const Fmt *fmt_of(VkFormat f) {
  for (const Fmt &r : fmts)
    if (r.vk == f) return &r;
  return nullptr;
}

// For an unlisted format the result is tmp itself, so it is valid only as long as the caller's
// buffer.
const char *fmt_name(VkFormat f, char tmp[16]) {
  const Fmt *r = fmt_of(f);
  if (r) return r->name;
  snprintf(tmp, 16, "vk%d", (int)f);
  return tmp;
}

// The default covers the plain and packed unsigned normalised kinds, which already decode to 0..1.
// Mode 3 makes dump_img_process write a second picture, so its kinds must match float_kind, which
// doubles the PNG estimate.
int mode_of(const Fmt *f) {
  switch (f->kind) {
    case FMT_SNORM: return 1;
    case FMT_UINT:
    case FMT_SINT: return 2;
    case FMT_FLOAT:
    case FMT_R11G11B10F:
    case FMT_RGB9E5: return 3;
    case FMT_D16:
    case FMT_D24:
    case FMT_D32F: return 4;
    default: return 0;
  }
}

void decode(const Fmt *f, const u8 *p, float o[4]) {
  o[0] = o[1] = o[2] = 0.0f;
  o[3] = 1.0f;
  // Reads no further than a short texel's own bytes. For texels over 4 bytes w holds just the
  // start, and the loop below reads their channels from p instead.
  const u32 w = f->bytes >= 4 ? rd(p, 4) : rd(p, f->bytes);
  switch (f->kind) {
    case FMT_RGB10A2:
    case FMT_BGR10A2:
      // Three 10-bit channels from the lowest bit up, then 2 bits of alpha, where 3 becomes 1.0.
      for (int c = 0; c < 3; c++) o[c] = (float)((w >> (10 * c)) & 1023) / 1023.0f;
      o[3] = (float)(w >> 30) / 3.0f;
      if (f->kind == FMT_BGR10A2) std::swap(o[0], o[2]);
      return;
    case FMT_R11G11B10F:
      o[0] = small_float(w & 0x7FF, 6);
      o[1] = small_float((w >> 11) & 0x7FF, 6);
      o[2] = small_float(w >> 22, 5);
      return;
    case FMT_RGB9E5: {
      // The shared exponent has bias 15 and the mantissas have 9 bits without a leading one, hence
      // 24. Exponent 16 with mantissa 256 gives 256 * 2^-8 = 1.
      const float scale = std::ldexp(1.0f, (int)(w >> 27) - 24);
      for (int c = 0; c < 3; c++) o[c] = (float)((w >> (9 * c)) & 511) * scale;
      return;
    }
    case FMT_R5G6B5:
      o[0] = (float)((w >> 11) & 31) / 31.0f;
      o[1] = (float)((w >> 5) & 63) / 63.0f;
      o[2] = (float)(w & 31) / 31.0f;
      return;
    case FMT_D16: o[0] = (float)(w & 0xFFFF) / 65535.0f; return;
    // Depth fills the low 24 bits; the mask drops the top byte, which is not part of the value.
    case FMT_D24: o[0] = (float)(w & 0xFFFFFF) / 16777215.0f; return;
    case FMT_D32F: memcpy(&o[0], p, 4); return;
    default: break;
  }
  const int n = f->bits / 8;
  for (int c = 0; c < f->nc; c++) {
    const u32 v = rd(p + c * n, n);
    const int bits = f->bits;
    const u32 sign = 1u << (bits - 1);
    // Sign-extends by subtracting 2^bits when the top bit is set: 8-bit 0xFF becomes 255 - 256 =
    // -1. The 32-bit case goes through a cast.
    const i64 sv = (bits < 32 && (v & sign)) ? (i64)v - ((i64)1 << bits) : (bits == 32 ? (i64)(i32)v : (i64)v);
    switch (f->kind) {
      case FMT_UNORM: o[c] = (float)((double)v / (double)((1ull << bits) - 1)); break;
      case FMT_SNORM: {
        const float x = (float)((double)sv / (double)((1ll << (bits - 1)) - 1));
        // The lowest code falls just under -1 (-128 / 127 for 8 bits), so it is clamped.
        o[c] = x < -1.0f ? -1.0f : x;
        break;
      }
      // Integers above 2^24 may round in a float, so ranges of large values are approximate;
      // distinct values are counted from the raw bytes.
      case FMT_UINT: o[c] = (float)v; break;
      case FMT_SINT: o[c] = (float)sv; break;
      case FMT_FLOAT:
        if (bits == 16) {
          o[c] = half_to_float(v);
        } else {
          memcpy(&o[c], &v, 4);
        }
        break;
      default: break;
    }
  }
  // Comes after the loop because the channels were stored in memory order, blue first.
  if (f->bgr) std::swap(o[0], o[2]);
}
