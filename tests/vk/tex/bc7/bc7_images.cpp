/*
 * Paints repeatable RGBA8 pictures, cuts them into 4 x 4 blocks for an encoder and scores a
 * decoded result against its source. bc7_test_image allocates the picture, seeds an Rng and hands
 * both to one painter. The painters share that generator, so adding, removing or reordering a draw
 * changes everything painted after it, and with it the measured scores. bc7_test_mixed builds its
 * tiles through the same function, and bc7_test_encode feeds the encoder through bc7_test_gather.
 */
#include "tests/vk/tex/bc7/bc7_images.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb_truetype.h>

namespace {

const char *const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A 64-bit linear congruential generator that relies on unsigned wraparound. The low bits of such
// a generator repeat after short periods, so next returns only the top 31.
struct Rng {
  u64 s;
  u32 next(void) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return (u32)(s >> 33);
  }
  // Uses 24 bits, which a float holds exactly, so the result can be 0 but stays below 1.
  float unit(void) { return (float)(next() & 0xFFFFFF) / (float)0x1000000; }
};

// Clamps before rounding, since a value such as 256 or -1 would wrap in the cast to u8.
u8 clamp8(float v) { return (u8)std::lround(std::min(255.0f, std::max(0.0f, v))); }

void gradient(std::vector<u8> &p, int w, int h, Rng &r) {
  const float a = r.unit() * 6.28f, b = r.unit() * 6.28f, k = 0.5f + r.unit();
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const float u = (float)x / (float)w, v = (float)y / (float)h;
      const float d = std::sqrt((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f));
      u8 *o = &p[4 * (y * w + x)];
      o[0] = clamp8(255 * (0.5f + 0.5f * std::sin(a + 3 * u * k)));
      o[1] = clamp8(255 * (0.5f + 0.5f * std::cos(b + 4 * v)));
      // Blue falls with distance from the centre: in the corner x = y = 0, d is 0.707 and the
      // value 255 * 0.081, stored as 21.
      o[2] = clamp8(255 * (1 - d * 1.3f));
      o[3] = 255;
    }
}

void edges(std::vector<u8> &p, int w, int h, Rng &r) {
  for (int i = 0; i < w * h; i++) p[4 * i] = 40, p[4 * i + 1] = 60, p[4 * i + 2] = 90, p[4 * i + 3] = 255;
  for (int n = 0; n < 40; n++) {
    // Braced initialisers are evaluated left to right, so the order of the three draws is fixed by
    // the language.
    const u8 col[3] = {(u8)r.next(), (u8)r.next(), (u8)r.next()};
    const float cx = r.unit() * w, cy = r.unit() * h, rad = 3 + r.unit() * w / 5;
    const bool disc = r.next() & 1;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const float dx = x - cx, dy = y - cy;
        // A disc, or a box 0.4 times as high as wide. The test is all or nothing, so edges have no
        // blended texels, and later shapes cover earlier ones.
        const bool in = disc ? dx * dx + dy * dy < rad * rad : std::fabs(dx) < rad && std::fabs(dy) < rad * 0.4f;
        if (in) memcpy(&p[4 * (y * w + x)], col, 3);
      }
  }
  for (int n = 0; n < 12; n++) {  // one-texel lines
    const u8 col[3] = {(u8)r.next(), (u8)r.next(), (u8)r.next()};
    // Odd n draws a column and even n a row. As unit stays below 1, at never reaches w or h.
    const int at = (int)(r.unit() * (n & 1 ? w : h));
    for (int k = 0; k < (n & 1 ? h : w); k++) memcpy(&p[4 * (n & 1 ? k * w + at : at * w + k)], col, 3);
  }
}

// Value noise of a few octaves per channel, with a little white noise on top.
void noise(std::vector<u8> &p, int w, int h, Rng &r) {
  const int g = 9;
  // One 9 x 9 lattice for each of 3 channels and 4 octaves, 972 values; channel 1, octave 2 starts
  // at 6 * 81 = 486.
  std::vector<float> lat(3 * 4 * g * g);
  for (float &v : lat) v = r.unit();
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++) {
        float v = 0, amp = 0.5f;
        for (int o = 0; o < 4; o++, amp *= 0.5f) {
          const float f = (float)(1 << o) * 2.0f;
          const float u = (float)x / (float)w * f, t = (float)y / (float)h * f;
          const int iu = (int)u, it = (int)t;
          const float fu = u - iu, ft = t - it;
          const float *l = &lat[(c * 4 + o) * g * g];
          // The octaves span 2, 4, 8 and 16 cells. The last needs lattice points up to 16, so the
          // index wraps at 9 to stay inside the lattice.
          auto at = [&](int a, int b) { return l[(b % g) * g + (a % g)]; };
          const float top = at(iu, it) * (1 - fu) + at(iu + 1, it) * fu;
          const float bot = at(iu, it + 1) * (1 - fu) + at(iu + 1, it + 1) * fu;
          v += amp * (top * (1 - ft) + bot * ft);
        }
        // The amplitudes add up to 0.9375, so v * 300 - 25 runs from -25 to about 256 before up to
        // 12 of white noise either way; clamp8 cuts off both ends.
        p[4 * (y * w + x) + c] = clamp8(v * 300 - 25 + (r.unit() - 0.5f) * 24);
      }
  for (int i = 0; i < w * h; i++) p[4 * i + 3] = 255;
}

void alpha_ramps(std::vector<u8> &p, int w, int h, Rng &r) {
  // Must come first, because gradient sets every alpha to 255 and the loop below replaces it.
  gradient(p, w, h, r);
  const float cx = r.unit() * w, cy = r.unit() * h, rad = (float)std::max(w, h) * 0.3f;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const float ramp = (float)x / (float)(w - 1);
      const float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) / rad;
      // The upper half ramps from 0 at the left to 1 in the last column; the lower half is a round
      // spot, opaque at its centre and 0 from rad outwards.
      const float a = y < h / 2 ? ramp : std::max(0.0f, 1 - d);
      p[4 * (y * w + x) + 3] = clamp8(255 * a);
    }
}

bool text(std::vector<u8> &p, int w, int h, Rng &r) {
  FILE *f = fopen(kFont, "rb");
  if (!f) return false;
  std::vector<u8> ttf;
  u8 buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) ttf.insert(ttf.end(), buf, buf + n);
  fclose(f);
  stbtt_fontinfo font;
  // stbtt_fontinfo keeps a pointer into the font data instead of a copy, so ttf must stay alive
  // and unchanged while font is in use.
  if (!stbtt_InitFont(&font, ttf.data(), stbtt_GetFontOffsetForIndex(ttf.data(), 0))) return false;
  // Coverage and glyph colour per texel first; then the upper half is text blended over an opaque
  // background and the lower half glyphs whose alpha is their coverage (as in a font sheet).
  std::vector<u8> cov((size_t)w * h, 0), ink((size_t)w * h * 3, 0);
  static const char *const kLines[] = {"Lap 3/5  1:42.337", "The quick brown fox jumps over", "PAUSE  Options  Quit",
                                       "0123456789 +-*/ @#&%", "Best: 00:58.91 ghost"};
  int y0 = 2, line = 0;
  while (y0 < h) {
    const float px = 9.0f + (float)(r.next() % 14);
    const float scale = stbtt_ScaleForPixelHeight(&font, px);
    int ascent;
    stbtt_GetFontVMetrics(&font, &ascent, nullptr, nullptr);
    // The glyph boxes below are relative to the baseline with y downwards, so the scaled ascent
    // puts the top of the line near y0.
    const int base = y0 + (int)(ascent * scale);
    const u8 col[3] = {(u8)(155 + r.next() % 101), (u8)(155 + r.next() % 101), (u8)(155 + r.next() % 101)};
    float x = 2 + (float)(r.next() % 8);
    for (const char *s = kLines[line++ % 5]; *s && x < w; s++) {
      int adv, lsb, x0, y0b, x1, y1;
      stbtt_GetCodepointHMetrics(&font, *s, &adv, &lsb);
      stbtt_GetCodepointBitmapBox(&font, *s, scale, scale, &x0, &y0b, &x1, &y1);
      const int gw = x1 - x0, gh = y1 - y0b;
      // A space has an empty box: nothing is drawn, but x still advances.
      if (gw > 0 && gh > 0) {
        std::vector<u8> g((size_t)gw * gh);
        stbtt_MakeCodepointBitmap(&font, g.data(), gw, gh, gw, scale, scale, *s);
        for (int j = 0; j < gh; j++)
          for (int i = 0; i < gw; i++) {
            const int tx = (int)x + x0 + i, ty = base + y0b + j;
            // Texels without coverage are skipped as well as those outside the picture, so the
            // empty part of a glyph's box does not touch its neighbour; where glyphs overlap, the
            // larger coverage stays.
            if (tx < 0 || ty < 0 || tx >= w || ty >= h || !g[j * gw + i]) continue;
            memcpy(&ink[3 * (ty * w + tx)], col, 3);
            cov[ty * w + tx] = std::max(cov[ty * w + tx], g[j * gw + i]);
          }
      }
      x += adv * scale;
    }
    y0 += (int)px + 3;
  }
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int i = y * w + x;
      const float a = cov[i] / 255.0f;
      u8 *o = &p[4 * i];
      if (y < h / 2) {
        const float bg[3] = {30.0f + 60.0f * x / w, 40.0f + 50.0f * y / h, 90.0f};
        // With background 90, ink 200 and coverage 51, a is 0.2 and the result 72 + 40 = 112.
        for (int c = 0; c < 3; c++) o[c] = clamp8(bg[c] * (1 - a) + ink[3 * i + c] * a);
        o[3] = 255;
      } else {
        // The colour is stored without being multiplied by alpha; texels no glyph touched are 0 in
        // all four channels.
        memcpy(o, &ink[3 * i], 3);
        o[3] = cov[i];
      }
    }
  return true;
}

}  // namespace

const char *bc7_image_class_name(int cls) {
  // The order must match Bc7ImageClass, whose value is the index.
  static const char *const names[] = {"gradient", "edges", "noise", "alpha", "text"};
  return cls >= 0 && cls < BC7_IMG_CLASSES ? names[cls] : "?";
}

std::vector<u8> bc7_test_image(int cls, int w, int h, u32 seed) {
  std::vector<u8> p((size_t)w * h * 4);
  // Adding the class gives each class its own sequence for the same seed.
  Rng r{seed * 0x9E3779B97F4A7C15ull + (u64)cls};
  switch (cls) {
    case BC7_IMG_GRADIENT: gradient(p, w, h, r); break;
    case BC7_IMG_EDGES: edges(p, w, h, r); break;
    case BC7_IMG_NOISE: noise(p, w, h, r); break;
    case BC7_IMG_ALPHA: alpha_ramps(p, w, h, r); break;
    default:
      // Reached for BC7_IMG_TEXT and for any value outside the enum.
      if (!text(p, w, h, r)) p.clear();
  }
  return p;
}

std::vector<u8> bc7_test_mixed(int w, int h) {
  std::vector<u8> p((size_t)w * h * 4);
  const int t = 64;
  int k = 0;
  for (int ty = 0; ty < h; ty += t)
    for (int tx = 0; tx < w; tx += t, k++) {
      // Tiles at the right and bottom are cut to fit: 150 x 98 gives 3 x 2 tiles, the last column
      // 22 wide and the lower row 34 high.
      const int tw = std::min(t, w - tx), th = std::min(t, h - ty);
      std::vector<u8> tile = bc7_test_image(k % BC7_IMG_CLASSES, tw, th, (u32)k);
      // Without the font, noise fills the tile, so the memcpy below always has a full tile to
      // read.
      if (tile.empty()) tile = bc7_test_image(BC7_IMG_NOISE, tw, th, (u32)k);
      for (int y = 0; y < th; y++) memcpy(&p[4 * ((ty + y) * w + tx)], &tile[4 * y * tw], 4 * (size_t)tw);
    }
  return p;
}

void bc7_test_gather(const u8 *rgba, int w, int h, int bx, int by, u8 out[64]) {
  for (int j = 0; j < 4; j++)
    for (int i = 0; i < 4; i++) {
      // With w = 37, block column 9 asks for columns 36 to 39 and gets column 36 four times.
      const int x = std::min(bx * 4 + i, w - 1), y = std::min(by * 4 + j, h - 1);
      memcpy(&out[4 * (j * 4 + i)], &rgba[4 * (y * w + x)], 4);
    }
}

std::vector<u8> bc7_test_encode(const u8 *rgba, int w, int h, Bc7BlockFn enc) {
  // Rounded up, so partial blocks are encoded too: 150 x 98 gives 38 x 25 blocks, 15200 bytes.
  const int bx = (w + 3) / 4, by = (h + 3) / 4;
  std::vector<u8> out((size_t)bx * by * 16);
  u8 px[64];
  for (int y = 0; y < by; y++)
    for (int x = 0; x < bx; x++) {
      bc7_test_gather(rgba, w, h, x, y, px);
      enc(&out[16 * ((size_t)y * bx + x)], px);
    }
  return out;
}

double bc7_psnr(const u8 *a, const u8 *b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; i++) {
    const double d = (double)a[i] - (double)b[i];
    sum += d * d;
  }
  // Equal inputs would divide by zero below.
  if (sum == 0) return 99;
  // 65025 is 255 squared. Four bytes with a single difference of 5 give 10 * log10(260100 / 25),
  // about 40.2 dB.
  return 10 * std::log10((double)n * 65025.0 / sum);
}

double bc7_luma_ssim(const u8 *a, const u8 *b, int w, int h) {
  auto luma = [](const u8 *p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; };
  const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
  // A picture smaller than 8 in one direction gets a window cut to its size, so it is still
  // measured.
  const int ww = std::min(8, w), wh = std::min(8, h);
  double total = 0;
  int windows = 0;
  // Only windows that fit entirely count: at w = 150 the last starts at 140, and columns 148 and
  // 149 are not measured.
  for (int y = 0; y + wh <= h; y += 4)
    for (int x = 0; x + ww <= w; x += 4) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (int j = 0; j < wh; j++)
        for (int i = 0; i < ww; i++) {
          const size_t at = 4 * ((size_t)(y + j) * w + x + i);
          const double la = luma(&a[at]), lb = luma(&b[at]);
          sa += la, sb += lb, saa += la * la, sbb += lb * lb, sab += la * lb;
        }
      const double n = ww * wh, ma = sa / n, mb = sb / n;
      const double va = saa / n - ma * ma, vb = sbb / n - mb * mb, cov = sab / n - ma * mb;
      // c1 and c2 keep the divisor above zero for black or flat windows; two equal flat windows
      // score 1.
      total += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
      windows++;
    }
  return windows ? total / windows : 1.0;
}
