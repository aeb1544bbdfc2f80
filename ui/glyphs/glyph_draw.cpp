// Icon primitives on a coverage canvas: every shape is a signed distance evaluated at each pixel
// centre with one pixel of anti-aliasing, kept by maximum, so drawing order within a plane does
// not matter.
#include "ui/glyphs/glyph_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/glyphs/glyph_draw_int.h"

namespace {

float len2(float x, float y) { return std::sqrt(x * x + y * y); }

// Projects the point onto the line through a and b and clamps t to 0..1, so beyond an end the
// distance is to that end. The floor on l2 keeps the division finite for a zero-length segment,
// which then measures as the point a.
float seg_dist(float x, float y, float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  const float l2 = std::max(dx * dx + dy * dy, 0.000001f);
  const float t = std::clamp(((x - ax) * dx + (y - ay) * dy) / l2, 0.0f, 1.0f);
  return len2(x - (ax + t * dx), y - (ay + t * dy));
}

// The sign tells on which side of the line from a to b the point lies; sd compares three of these
// to find the inside of a triangle.
float cross(float ax, float ay, float bx, float by, float x, float y) {
  return (bx - ax) * (y - ay) - (by - ay) * (x - ax);
}

// With a ring, r is the radius of the middle of the line, not of its outer edge.
Shape circle(float cx, float cy, float r, float ring = 0) { return Shape{SH_CIRCLE, {cx, cy, 0, 0, 0, 0}, r, ring}; }
Shape box(float cx, float cy, float hx, float hy, float r, float ring = 0) {
  return Shape{SH_BOX, {cx, cy, hx, hy, 0, 0}, r, ring};
}
// Here r is half the thickness, and the ends come out round because the distance is measured to
// the nearest point of the segment.
Shape seg(float ax, float ay, float bx, float by, float r) { return Shape{SH_SEG, {ax, ay, bx, by, 0, 0}, r, 0}; }
Shape tri(float ax, float ay, float bx, float by, float cx, float cy, float ring = 0) {
  return Shape{SH_TRI, {ax, ay, bx, by, cx, cy}, 0, ring};
}

float *plane(GlyphCanvas *c, int which) { return which ? c->mark : c->body; }

}  // namespace

// Each case yields the distance to the bare geometry; r then grows it outward, and the ring step
// comes last so that it follows the grown contour.
float sd(const Shape &s, float x, float y) {
  const float *p = s.p;
  float d = 0;
  switch (s.t) {
    case SH_CIRCLE:
      d = len2(x - p[0], y - p[1]);
      break;
    case SH_BOX: {
      // Adding r here cancels the subtraction below, so the half-extents include the rounding.
      // With a half-width of 10 and r 2, a point 10 to the side of the centre gets qx 2, then d 2
      // - 2 = 0: the edge stays at 10.
      const float qx = std::fabs(x - p[0]) - p[2] + s.r, qy = std::fabs(y - p[1]) - p[3] + s.r;
      // The first term is the distance outside the box; the second is zero there and negative
      // inside, measuring to the nearest side.
      d = len2(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f);
      break;
    }
    case SH_SEG:
      d = seg_dist(x, y, p[0], p[1], p[2], p[3]);
      break;
    case SH_TRI: {
      d = std::min({seg_dist(x, y, p[0], p[1], p[2], p[3]), seg_dist(x, y, p[2], p[3], p[4], p[5]),
                    seg_dist(x, y, p[4], p[5], p[0], p[1])});
      const float c0 = cross(p[0], p[1], p[2], p[3], x, y), c1 = cross(p[2], p[3], p[4], p[5], x, y),
                  c2 = cross(p[4], p[5], p[0], p[1], x, y);
      // Equal signs on all three edges mean inside, whichever way round the corners are given.
      if ((c0 > 0 && c1 > 0 && c2 > 0) || (c0 < 0 && c1 < 0 && c2 < 0)) d = -d;
      break;
    }
  }
  d -= s.r;
  // Folding the distance about the contour covers ring pixels on both sides of it: radius 8 with
  // ring 2 fills 6 to 10.
  if (s.ring > 0) d = std::fabs(d) - s.ring;
  return d;
}

// Visits the whole canvas for each shape, so parts of a shape beyond the border are simply cut
// off.
void glyph_shape(GlyphCanvas *c, int which, const Shape &s) {
  float *pl = plane(c, which);
  const int n = c->size;
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) {
      // A pixel whose centre is on the edge gets 0.5, half a pixel inside gets 1 and half a pixel
      // outside gets 0.
      const float cov = std::clamp(0.5f - sd(s, (float)x + 0.5f, (float)y + 0.5f), 0.0f, 1.0f);
      float &v = pl[y * n + x];
      v = std::max(v, cov);
    }
}

void glyph_circle(GlyphCanvas *c, float cx, float cy, float r, float ring_w) {
  // The contour moves inward by ring_w to keep the outer edge at r: r 10 and ring_w 2 give a
  // contour at 8 and a ring from 6 to 10.
  if (ring_w > 0) glyph_shape(c, 0, circle(cx, cy, r - ring_w, ring_w));
  else glyph_shape(c, 0, circle(cx, cy, r));
}

void glyph_round(GlyphCanvas *c, GlyphBox b, const char *s) {
  glyph_shape(c, 0, circle(b.cx, b.cy, 0.5f * b.s));
  // A single character has room for larger capitals than a word. A null s takes the smaller size
  // and glyph_label then draws nothing.
  const float cap = (s && strlen(s) == 1 ? 0.52f : 0.38f) * b.s;
  glyph_label(c, s, b.cx, b.cy, cap, 0.76f * b.s);
}

void glyph_tab(GlyphCanvas *c, GlyphBox b, const char *s) {
  glyph_shape(c, 0, box(b.cx, b.cy, 0.5f * b.w, 0.5f * b.s, 0.2f * b.s));
  // The width limit keeps 0.1 of the height free at either end of the label.
  glyph_label(c, s, b.cx, b.cy, 0.42f * b.s, b.w - 0.2f * b.s);
}

void glyph_ps_face(GlyphCanvas *c, GlyphBox b, int face) {
  // e is the reach of the symbol from the centre and hw half its line width: with s 100 the cross
  // runs 20 pixels each way in strokes 15 thick. An unknown face leaves the bare disc.
  const float s = b.s, cx = b.cx, cy = b.cy, e = 0.2f * s, hw = 0.075f * s;
  glyph_shape(c, 0, circle(cx, cy, 0.5f * s));
  switch (face) {
    case 0:
      glyph_shape(c, 1, seg(cx - e, cy - e, cx + e, cy + e, hw));
      glyph_shape(c, 1, seg(cx - e, cy + e, cx + e, cy - e, hw));
      break;
    case 1:
      glyph_shape(c, 1, circle(cx, cy, 1.05f * e, hw));
      break;
    case 2:
      // The square has no rounding of its own, but the ring around it still gets round outer
      // corners, since distance outside a corner is measured to the corner point.
      glyph_shape(c, 1, box(cx, cy, 0.95f * e, 0.95f * e, 0, hw));
      break;
    case 3:
      // y grows downward, so the corner at cy - 1.15 e is the top one.
      glyph_shape(c, 1, tri(cx, cy - 1.15f * e, cx - 1.1f * e, cy + 0.8f * e, cx + 1.1f * e, cy + 0.8f * e, hw));
      break;
    default:
      break;
  }
}

void glyph_menu_button(GlyphCanvas *c, GlyphBox b, int start, int ps) {
  const float s = b.s, cx = b.cx, cy = b.cy, hw = 0.045f * s;
  // The corner radius equals half the height, which turns the short sides into half circles; the
  // width follows the box but stops at s.
  if (ps) glyph_shape(c, 0, box(cx, cy, std::min(0.5f * b.w, 0.5f * s), 0.3f * s, 0.3f * s));
  else glyph_shape(c, 0, circle(cx, cy, 0.5f * s));
  if (start) {
    const float a = (ps ? 0.2f : 0.19f) * s, d = (ps ? 0.11f : 0.14f) * s;
    // Three bars d apart, centred on cy. With s 100 and ps 0 they are 14 apart and 9 thick,
    // leaving gaps of 5.
    for (int i = -1; i <= 1; i++) glyph_shape(c, 1, seg(cx - a, cy + (float)i * d, cx + a, cy + (float)i * d, hw));
  } else if (ps) {
    glyph_shape(c, 1, box(cx, cy, 0.1f * s, 0.1f * s, 0.02f * s, hw));
  } else {
    // Both outlines go into the mark by maximum, so where the two windows overlap neither hides
    // the other.
    glyph_shape(c, 1, box(cx - 0.05f * s, cy - 0.05f * s, 0.12f * s, 0.1f * s, 0, hw));
    glyph_shape(c, 1, box(cx + 0.06f * s, cy + 0.06f * s, 0.12f * s, 0.1f * s, 0, hw));
  }
}

// The bits are tested independently, so dirs may hold any combination, and 0 gives the plain
// cross.
void glyph_dpad(GlyphCanvas *c, GlyphBox b, int dirs) {
  const float s = b.s, cx = b.cx, cy = b.cy, L = 0.48f * s, a = 0.09f * s;
  glyph_shape(c, 0, box(cx, cy, 0.48f * s, 0.17f * s, 0.05f * s));
  glyph_shape(c, 0, box(cx, cy, 0.17f * s, 0.48f * s, 0.05f * s));
  if (dirs & 1) {
    // The arrow is centred at 0.62 of the arm. With s 100, L is 48 and a is 9, so the tip lies
    // about 39 above the centre and the base about 23, both within the arm.
    const float y0 = cy - 0.62f * L;
    glyph_shape(c, 1, tri(cx, y0 - a, cx - a, y0 + 0.7f * a, cx + a, y0 + 0.7f * a));
  }
  if (dirs & 2) {
    const float y0 = cy + 0.62f * L;
    glyph_shape(c, 1, tri(cx, y0 + a, cx - a, y0 - 0.7f * a, cx + a, y0 - 0.7f * a));
  }
  if (dirs & 4) {
    const float x0 = cx - 0.62f * L;
    glyph_shape(c, 1, tri(x0 - a, cy, x0 + 0.7f * a, cy - a, x0 + 0.7f * a, cy + a));
  }
  if (dirs & 8) {
    const float x0 = cx + 0.62f * L;
    glyph_shape(c, 1, tri(x0 + a, cy, x0 - 0.7f * a, cy - a, x0 - 0.7f * a, cy + a));
  }
}

// One arrow of size a centred at (xc, yc) pointing in the direction of bit `dir`.
static void arrow(GlyphCanvas *c, int dir, float xc, float yc, float a) {
  // dir must be a single bit; a combination matches no case and draws nothing.
  switch (dir) {
    case 1: glyph_shape(c, 1, tri(xc, yc - a, xc - a, yc + 0.7f * a, xc + a, yc + 0.7f * a)); break;
    case 2: glyph_shape(c, 1, tri(xc, yc + a, xc - a, yc - 0.7f * a, xc + a, yc - 0.7f * a)); break;
    case 4: glyph_shape(c, 1, tri(xc - a, yc, xc + 0.7f * a, yc - a, xc + 0.7f * a, yc + a)); break;
    case 8: glyph_shape(c, 1, tri(xc + a, yc, xc - 0.7f * a, yc - a, xc - 0.7f * a, yc + a)); break;
    default: break;
  }
}

// A non-null s takes precedence over dirs, and an empty one leaves a blank key.
void glyph_keycap(GlyphCanvas *c, GlyphBox b, const char *s, int dirs) {
  const float sz = b.s, cx = b.cx, cy = b.cy;
  int arrows = 0;
  for (int bit = 1; bit <= 8; bit <<= 1) arrows += (dirs & bit) ? 1 : 0;
  // Half the height is also 0.42 sz, so one character or one arrow gets a square key. Longer
  // content widens it, but never past the width of the replaced art.
  float hw = 0.42f * sz;
  if (s && strlen(s) >= 2) hw = std::min(0.5f * b.w, 0.62f * sz);
  else if (!s && arrows >= 2) hw = std::min(0.5f * b.w, 0.6f * sz);
  glyph_shape(c, 0, box(cx, cy, hw, 0.42f * sz, 0.12f * sz));
  if (s) {
    glyph_label(c, s, cx, cy, (strlen(s) == 1 ? 0.46f : 0.32f) * sz, 2 * hw - 0.16f * sz);
    return;
  }
  if ((dirs & 15) == 15) {
    // Four arrows form a diamond: with sz 100 the centres lie 19.2 above and below and 22.8 to the
    // sides, each arrow shrunk to 9.6 to keep them apart.
    const float a = 0.12f * sz, a2 = 0.8f * a;
    arrow(c, 1, cx, cy - 1.6f * a, a2);
    arrow(c, 2, cx, cy + 1.6f * a, a2);
    arrow(c, 4, cx - 1.9f * a, cy, a2);
    arrow(c, 8, cx + 1.9f * a, cy, a2);
    return;
  }
  const float a = (arrows == 1 ? 0.17f : 0.12f) * sz;
  int drawn = 0;
  for (int bit = 1; bit <= 8; bit <<= 1) {
    if (!(dirs & bit)) continue;
    // A lone arrow is centred; of a pair, the lower bit goes left. For dirs 12 that puts the left
    // arrow on the left and the right arrow on the right.
    const float xc = arrows == 1 ? cx : drawn == 0 ? cx - 1.5f * a : cx + 1.5f * a;
    arrow(c, bit, xc, cy, a);
    drawn++;
  }
}

void glyph_mouse(GlyphCanvas *c, GlyphBox b, int button) {
  const float s = b.s, cx = b.cx, cy = b.cy, hw = 0.29f * s, hh = 0.45f * s, yb = cy - 0.15f * hh;
  // Kept as a value because the highlights below are clipped against the same outline.
  const Shape body = box(cx, cy, hw, hh, 0.29f * s);
  glyph_shape(c, 0, body);
  glyph_shape(c, 1, seg(cx - hw, yb, cx + hw, yb, 0.04f * s));
  glyph_shape(c, 1, seg(cx, cy - hh, cx, yb, 0.04f * s));
  // The wheel is a short thick segment on the line between the buttons and needs no clipping, so
  // it returns before the loop.
  if (button == 2) {
    glyph_shape(c, 1, seg(cx, cy - 0.62f * hh, cx, cy - 0.32f * hh, 0.32f * hw));
    return;
  }
  if (button < 1 || button > 5) return;
  const float yc = cy + (button == 4 ? 0.2f : 0.55f) * hh;
  const int n = c->size;
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) {
      const float px = (float)x + 0.5f, py = (float)y + 0.5f;
      float d = sd(body, px, py);
      // The maximum of distances is the intersection of the areas: inside the body, left of the
      // centre line and above the line under the buttons. Shape can't express that, hence the
      // separate pixel loop with the same coverage rule as glyph_shape.
      if (button == 1) d = std::max({d, px - cx, py - yb});
      else if (button == 3) d = std::max({d, cx - px, py - yb});
      else d = std::max({d, px - (cx - 0.3f * hw), std::fabs(py - yc) - 0.14f * hh});
      const float cov = std::clamp(0.5f - d, 0.0f, 1.0f);
      float &v = c->mark[y * n + x];
      v = std::max(v, cov);
    }
}

void glyph_compose(const GlyphCanvas *c, uint8_t *rgba, size_t row, const GlyphLook *look) {
  const int n = c->size, r = look->outline;
  for (int y = 0; y < n; y++) {
    uint8_t *out = rgba + (size_t)y * row;
    for (int x = 0; x < n; x++, out += 4) {
      const float body = c->body[y * n + x];
      float edge = body;
      // Finds the largest body coverage within r pixels, which grows the body into its outline.
      // The search stops at 1 because nothing can exceed it, so solid pixels skip it.
      for (int dy = -r; dy <= r && edge < 1; dy++) {
        const int yy = y + dy;
        if (yy < 0 || yy >= n) continue;
        for (int dx = -r; dx <= r && edge < 1; dx++) {
          const int xx = x + dx;
          // Leaving out offsets beyond r makes the outline round instead of square.
          if (xx < 0 || xx >= n || dx * dx + dy * dy > r * r) continue;
          edge = std::max(edge, c->body[yy * n + xx]);
        }
      }
      // Marks show only as far as the body covers the pixel, so strokes that run past the edge are
      // trimmed to it.
      const float mark = std::min(c->mark[y * n + x], body);
      // The ring is only what the growth added. Body 0.5, edge 1 and outline_alpha 0.6 give ring
      // 0.3 and alpha 0.8.
      const float ring = (edge - body) * look->outline_alpha, alpha = body + ring;
      for (int k = 0; k < 3; k++) {
        float v = 0;
        // The colour is a mean weighted by coverage and divided by alpha, so the output is not
        // premultiplied. A fully transparent pixel skips the division and stays black.
        if (alpha > 0)
          v = (ring * look->outline_col[k] + body * ((1 - mark) * look->body[k] + mark * look->mark[k])) / alpha;
        out[k] = (uint8_t)std::lround(std::clamp(v, 0.0f, 255.0f));
      }
      out[3] = (uint8_t)std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255.0f);
    }
  }
}
