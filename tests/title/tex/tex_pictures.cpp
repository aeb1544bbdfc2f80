/*
 * Paints RGBA8 test pictures from a class, a size and a seed. picture() seeds a small generator
 * and passes it to one painter; noise and alpha start from the gradient's pixels, so they use up
 * its random draws first. The order of the draws decides the picture: adding or moving one changes
 * what the later ones get. Text also reads the font that picture_font_load() keeps in file-level
 * state, so that call has to come first.
 */
#include "tests/title/tex/tex_pictures.h"

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

#include <cmath>
#include <cstdio>

namespace texw {

namespace {

// stb_truetype keeps a pointer into these bytes rather than a copy, so they must stay unchanged
// while g_font is in use.
std::vector<unsigned char> g_font_bytes;
stbtt_fontinfo g_font;
bool g_font_ok = false;

// A 32-bit xorshift generator; the state must not be zero, because zero only ever yields zero.
struct Rng {
  u32 s;
  u32 next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  int below(int n) { return (int)(next() % (u32)n); }
};

u8 clamp8(double v) { return v <= 0 ? 0 : v >= 255 ? 255 : (u8)lround(v); }

void set(std::vector<u8> &px, int w, int x, int y, u8 r, u8 g, u8 b, u8 a) {
  u8 *p = &px[((size_t)y * w + x) * 4];
  p[0] = r, p[1] = g, p[2] = b, p[3] = a;
}

// Two colours from the seed, far enough apart to show.
void two_colours(Rng &rng, u8 a[3], u8 b[3]) {
  // Each channel of a lies in 0..127 and of b in 128..255, so a is the darker colour throughout.
  for (int c = 0; c < 3; ++c) {
    a[c] = (u8)(rng.below(128));
    b[c] = (u8)(128 + rng.below(128));
  }
}

std::vector<u8> gradient(int w, int h, Rng &rng) {
  std::vector<u8> px((size_t)w * h * 4);
  u8 a[3], b[3];
  two_colours(rng, a, b);
  const double ang = rng.below(360) * M_PI / 180, cx = rng.below(w), cy = rng.below(h);
  // span is the picture's extent along the direction, which keeps t within 0..1. At angle 0 and w
  // = 40, x = 0 gives t = 0 and x = 39 gives 0.975.
  const double dx = cos(ang), dy = sin(ang), span = fabs(dx) * w + fabs(dy) * h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double t = ((x - w / 2.0) * dx + (y - h / 2.0) * dy) / span + 0.5;
      double r = hypot(x - cx, y - cy) / (w + h);
      set(px, w, x, y, clamp8(a[0] + (b[0] - a[0]) * t), clamp8(a[1] + (b[1] - a[1]) * (1 - t) + 60 * r),
          clamp8(a[2] + (b[2] - a[2]) * r * 2), 255);
    }
  return px;
}

std::vector<u8> edges(int w, int h, Rng &rng) {
  std::vector<u8> px((size_t)w * h * 4);
  u8 a[3], b[3], c[3];
  two_colours(rng, a, b);
  for (int k = 0; k < 3; ++k) c[k] = (u8)rng.below(256);
  const int stripe = 2 + rng.below(6), check = 3 + rng.below(9);
  const double cx = w * 0.6, cy = h * 0.4, rad = (w < h ? w : h) * 0.3;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const u8 *col;
      if (hypot(x - cx, y - cy) < rad)
        col = c;
      else if (y < h / 2)
        col = ((x + y / 3) / stripe) % 2 ? a : b;
      else
        col = ((x / check) + (y / check)) % 2 ? a : b;
      // Tested last so that the lines cut through both patterns; inside the disc they vanish,
      // having its colour.
      if (x == w / 3 || y == (2 * h) / 3 || x == y) col = c;  // one-texel lines
      set(px, w, x, y, col[0], col[1], col[2], 255);
    }
  return px;
}

std::vector<u8> noise(int w, int h, Rng &rng) {
  std::vector<u8> px = gradient(w, h, rng);
  const int amp = 16 + rng.below(96);
  // Each channel moves by -amp..amp on its own, and the alpha byte is left at 255.
  for (size_t i = 0; i < (size_t)w * h; ++i)
    for (int c = 0; c < 3; ++c) px[i * 4 + c] = clamp8(px[i * 4 + c] + rng.below(2 * amp + 1) - amp);
  return px;
}

std::vector<u8> alpha(int w, int h, Rng &rng) {
  std::vector<u8> px = gradient(w, h, rng);
  // The ramps divide by w - 1 and h - 1, so both sizes must be at least 2. The soft spot goes
  // negative beyond half the shorter side, which clamp8 turns into 0. With h = 40 the bands are 10
  // rows each, the first falling along x, the second following y.
  const int kind = rng.below(3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double a;
      if (kind == 0)
        a = 255.0 * x / (w - 1);  // a ramp across
      else if (kind == 1)
        a = 255.0 * (1 - hypot(x - w / 2.0, y - h / 2.0) / (0.5 * (w < h ? w : h)));  // a soft spot
      else
        a = (y * 4 / h) % 2 ? 255.0 * y / (h - 1) : 255.0 - 255.0 * x / (w - 1);  // bands of two ramps
      const u8 v = clamp8(a);
      u8 *p = &px[((size_t)y * w + x) * 4];
      p[3] = v;
      // Fully transparent texels carry no colour, as the game's tools leave them.
      if (v == 0) p[0] = p[1] = p[2] = 0;
    }
  return px;
}

std::vector<u8> text(int w, int h, Rng &rng) {
  std::vector<u8> px((size_t)w * h * 4);
  const bool mask = rng.next() & 1;  // glyph coverage as alpha over transparent black
  u8 bg[3], fg[3];
  two_colours(rng, fg, bg);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (mask)
        set(px, w, x, y, 0, 0, 0, 0);
      else
        set(px, w, x, y, bg[0], bg[1], bg[2], 255);
  static const char *const kLines[] = {"LAP 3/3", "Finish 01:23.456", "Grand Prix 150cc", "Ready? Go!",
                                       "Best 0:58.031", "Options Quit"};
  const float px_h = 9.0f + (float)rng.below(10);
  const float scale = stbtt_ScaleForPixelHeight(&g_font, px_h);
  int ascent, descent, gap;
  stbtt_GetFontVMetrics(&g_font, &ascent, &descent, &gap);
  // descent is negative below the baseline, so subtracting it adds to the height.
  const int line_h = (int)lroundf((ascent - descent + gap) * scale);
  int line = rng.below(6);
  // base is the baseline; lines go on while their top is above the bottom edge, and the last may
  // be cut off.
  for (int base = (int)lroundf(ascent * scale) + 1; base - (int)lroundf(ascent * scale) < h; base += line_h, ++line) {
    float pen = 1.0f + (float)rng.below(4);
    for (const char *s = kLines[line % 6]; *s; ++s) {
      int adv, lsb, x0, y0, x1, y1;
      stbtt_GetCodepointHMetrics(&g_font, *s, &adv, &lsb);
      stbtt_GetCodepointBitmapBox(&g_font, *s, scale, scale, &x0, &y0, &x1, &y1);
      const int gw = x1 - x0, gh = y1 - y0;
      // A space has an empty box: nothing is drawn, but the pen still advances.
      if (gw > 0 && gh > 0) {
        std::vector<unsigned char> cov((size_t)gw * gh);
        stbtt_MakeCodepointBitmap(&g_font, cov.data(), gw, gh, gw, scale, scale, *s);
        for (int j = 0; j < gh; ++j)
          for (int i = 0; i < gw; ++i) {
            const int x = (int)pen + x0 + i, y = base + y0 + j;
            if (x < 0 || y < 0 || x >= w || y >= h) continue;
            const unsigned c = cov[(size_t)j * gw + i];
            u8 *p = &px[((size_t)y * w + x) * 4];
            if (mask) {
              // Where glyph boxes overlap the larger coverage wins. Setting the top bit lightens
              // the dark colour: 40 becomes 168.
              if (c > p[3]) p[0] = fg[0] | 0x80, p[1] = fg[1] | 0x80, p[2] = fg[2] | 0x80, p[3] = (u8)c;
            } else {
              // Blends by coverage, with 127 added to round: fg 20 over 200 at c = 128 gives 28087
              // / 255 = 110.
              for (int k = 0; k < 3; ++k) p[k] = (u8)((fg[k] * c + p[k] * (255 - c) + 127) / 255);
            }
          }
      }
      pen += adv * scale;
      if (s[1]) pen += stbtt_GetCodepointKernAdvance(&g_font, s[0], s[1]) * scale;
      if (pen >= w) break;
    }
  }
  return px;
}

}  // namespace

const char *picture_class_name(int cls) {
  static const char *const kNames[PIC_CLASSES] = {"gradient", "edges", "noise", "alpha", "text"};
  return cls >= 0 && cls < PIC_CLASSES ? kNames[cls] : "?";
}

bool picture_font_load(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  // Returning here leaves a font loaded earlier usable.
  if (!f) return false;
  g_font_bytes.clear();
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) g_font_bytes.insert(g_font_bytes.end(), buf, buf + n);
  fclose(f);
  g_font_ok = !g_font_bytes.empty() &&
              stbtt_InitFont(&g_font, g_font_bytes.data(), stbtt_GetFontOffsetForIndex(g_font_bytes.data(), 0)) != 0;
  return g_font_ok;
}

std::vector<u8> picture(int cls, int width, int height, u32 seed) {
  // The product wraps at 32 bits; the added constant gives seed 0 a nonzero state.
  Rng rng{seed * 2654435761u + 0x9E3779B9u};
  switch (cls) {
    case PIC_GRADIENT: return gradient(width, height, rng);
    case PIC_EDGES: return edges(width, height, rng);
    case PIC_NOISE: return noise(width, height, rng);
    case PIC_ALPHA: return alpha(width, height, rng);
    // Without a font the result is empty, not a blank picture.
    case PIC_TEXT: return g_font_ok ? text(width, height, rng) : std::vector<u8>();
    default: return {};
  }
}

}  // namespace texw
