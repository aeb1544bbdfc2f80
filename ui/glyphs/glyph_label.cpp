// Text labels of the icons, rasterised from the one TrueType font into a private plane and then
// dilated into the mark so that small labels stay legible on a 104-pixel cell.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/glyphs/glyph_draw_int.h"

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>

namespace {

// The area of the largest canvas, 128 x 128; glyph_label leaves out a glyph whose bitmap would be
// larger.
enum { LABEL_BITMAP_MAX = 16384 };

// Set up once before the first icon and read by the one drawing thread (the uploader's lock
// serialises every caller).
stbtt_fontinfo g_font;
int g_font_ok;
// Holds the label before thickening, in packed rows of the canvas size.
float t[GLYPH_CANVAS_MAX * GLYPH_CANVAS_MAX];
unsigned char bm[LABEL_BITMAP_MAX];

}  // namespace

void glyph_font_set(const unsigned char *ttf) {
  // Cleared first, so a failed call also turns off a font set earlier.
  g_font_ok = 0;
  if (!ttf) return;
  const int off = stbtt_GetFontOffsetForIndex(ttf, 0);
  if (off < 0) return;
  g_font_ok = stbtt_InitFont(&g_font, ttf, off) ? 1 : 0;
}

int glyph_font_ok(void) { return g_font_ok; }

void glyph_label(GlyphCanvas *c, const char *s, float cx, float cy, float cap, float max_w) {
  const int n = c->size;
  // The plane still holds the previous label, which would otherwise show through in this one.
  std::fill(t, t + n * n, 0.0f);
  const size_t len = s ? strlen(s) : 0;
  // Thickening radius in pixels; short labels get heavier strokes. A cap of 54 gives 4 for one
  // letter, a cap of 40 gives 1 for four letters.
  const int rd = (int)std::lround(len <= 2 ? cap / 14 : cap / 30);
  if (!g_font_ok || !len) return;
  int hx0, hy0, hx1, hy1;
  float height = 0;
  // The top of the H in font units is the capital height that cap is matched to; the constant
  // below stands in when the font gives none.
  if (stbtt_GetCodepointBox(&g_font, 'H', &hx0, &hy0, &hx1, &hy1)) height = (float)hy1;
  if (height <= 0) height = 1400;
  float scale = cap / height;
  float units = 0;
  for (size_t i = 0; i < len; i++) {
    // Each byte is one code point, without UTF-8 decoding; the cast keeps bytes above 127 from
    // turning negative.
    const int cp = (unsigned char)s[i];
    int adv, lsb;
    stbtt_GetCodepointHMetrics(&g_font, cp, &adv, &lsb);
    units += (float)adv;
    if (i + 1 < len) units += (float)stbtt_GetCodepointKernAdvance(&g_font, cp, (unsigned char)s[i + 1]);
  }
  float width = units * scale;
  // Thickening adds rd pixels at both ends, so the text itself must fit in that much less. A limit
  // of zero or below makes the scale non-positive and the drawing loop doesn't run.
  const float limit = max_w - 2.0f * (float)rd;
  if (width > limit && width > 0) {
    scale *= limit / width;
    width = units * scale;
  }
  // Puts the baseline half a capital height below the centre, rounded so that letters stand on a
  // pixel boundary.
  const float baseline = std::round(cy + scale * height / 2);
  float pen = cx - 0.5f * std::min(limit, width);
  for (size_t i = 0; i < len && scale > 0; i++) {
    const int cp = (unsigned char)s[i];
    // The fraction of the pen goes into the rasteriser and the whole part into ox: a pen at 20.25
    // draws with shift 0.25 from column 20.
    const float shift = pen - std::floor(pen);
    int x0, y0, x1, y1;
    stbtt_GetCodepointBitmapBoxSubpixel(&g_font, cp, scale, scale, shift, 0, &x0, &y0, &x1, &y1);
    const int gw = x1 - x0, gh = y1 - y0;
    // A blank such as a space has an empty box: nothing is drawn, but the pen still advances
    // below.
    if (gw > 0 && gh > 0 && (long)gw * gh <= LABEL_BITMAP_MAX) {
      // stb's scan-line rasteriser flattens curves to 0.35 pixels at this scale.
      stbtt_MakeCodepointBitmapSubpixel(&g_font, bm, gw, gh, gw, scale, scale, shift, 0, cp);
      const int ox = (int)std::floor(pen) + x0, oy = (int)baseline + y0;
      for (int y = 0; y < gh; y++) {
        const int ty = oy + y;
        if (ty < 0 || ty >= n) continue;
        for (int x = 0; x < gw; x++) {
          const int tx = ox + x;
          if (tx < 0 || tx >= n) continue;
          float &v = t[ty * n + tx];
          v = std::max(v, (float)bm[y * gw + x] / 255.0f);
        }
      }
    }
    int adv, lsb;
    stbtt_GetCodepointHMetrics(&g_font, cp, &adv, &lsb);
    pen += (float)adv * scale;
    if (i + 1 < len) pen += (float)stbtt_GetCodepointKernAdvance(&g_font, cp, (unsigned char)s[i + 1]) * scale;
  }
  // Each mark pixel takes the largest value of t within rd. Reading one plane and writing another
  // keeps the thickening from feeding on itself.
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) {
      float m = 0;
      for (int dy = -rd; dy <= rd && m < 1; dy++) {
        const int yy = y + dy;
        if (yy < 0 || yy >= n) continue;
        for (int dx = -rd; dx <= rd; dx++) {
          const int xx = x + dx;
          if (xx < 0 || xx >= n || dx * dx + dy * dy > rd * rd) continue;
          m = std::max(m, t[yy * n + xx]);
        }
      }
      float &v = c->mark[y * n + x];
      v = std::max(v, m);
    }
}
