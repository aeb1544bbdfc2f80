// HDR10 pixels back to 8-bit sRGB for shots, captures and thumbnails.
#include <cmath>
#include <cstring>

#include "gfx/present/gfx_hdr_int.h"
#include "gfx/present/gfx_hdr_pick.h"

namespace {

constexpr u32 SDR_WHITE = 203;

// The ST 2084 curve from a code value in 0..1 to nits.
double pq_to_nits(double v) {
  const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
  const double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
  const double e = std::pow(v, 1 / m2);
  const double num = e - c1 > 0 ? e - c1 : 0;
  return 10000 * std::pow(num / (c2 - c3 * e), 1 / m1);
}

u8 srgb8(double x) {
  x = x < 0 ? 0 : x > 1 ? 1 : x;
  const double s = x < 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
  return (u8)(int)(255 * s + 0.5);
}

}  // namespace

void gfx_hdr_to_srgb8(const u32 *in, u8 *out, size_t pixels, int a2r) {
  const double paper = gfx_hdr_on() ? (double)gfx_hdr_white() : (double)SDR_WHITE;
  // Relative linear light of every code value at this paper white.
  double lin[1024];
  for (int v = 0; v < 1024; v++) lin[v] = pq_to_nits(v / 1023.0) / paper;
  for (size_t i = 0; i < pixels; i++) {
    u32 w;
    memcpy(&w, in + i, 4);  // in and out may overlap: the word is read before it is written
    u32 r = w & 1023, g = (w >> 10) & 1023, b = (w >> 20) & 1023;
    if (a2r) {
      const u32 t = r;
      r = b;
      b = t;
    }
    const double R = lin[r], G = lin[g], B = lin[b];
    u8 px[4] = {srgb8(1.6605 * R - 0.5876 * G - 0.0728 * B), srgb8(-0.1246 * R + 1.1329 * G - 0.0083 * B),
                srgb8(-0.0182 * R - 0.1006 * G + 1.1187 * B), 255};
    memcpy(out + 4 * i, px, 4);
  }
}
