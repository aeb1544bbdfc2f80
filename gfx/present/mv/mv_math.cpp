// The camera arithmetic: the jitter sequence, the cut test, the jitter written into a block and
// the matrix inverse.
#include <cmath>

#include "gfx/present/mv/mv_int.h"
#include "gfx/present/mv/vk_mv.h"

// Camera arithmetic for motion vectors, holding no state of its own apart from reading the jitter
// switch. The sequence function mirrors the digits of i in base b behind the point: 6 in base 2 is
// 110, giving 0.011, or 0.375. Less 0.5, such values become pixel offsets, which the patch turns
// into clip-space shifts inside a camera block. The cut test compares two camera blocks, and the
// inverse reports singular input by returning 0.
double mv_halton(u32 i, u32 b) {
  double f = 1.0, r = 0.0;
  while (i) {
    f /= b;
    r += f * (i % b);
    i /= b;
  }
  return r;
}

void vk_mv_jitter_px(u64 frame, float *x, float *y) {
  *x = *y = 0.0f;
  if (!frame || !mv_jitter_on.load(std::memory_order_relaxed)) return;
  // Starts at index 1, since index 0 would give -0.5 on both axes; the pattern repeats after 16
  // frames.
  const u32 i = (u32)(frame % 16) + 1;
  *x = (float)(mv_halton(i, 2) - 0.5);
  *y = (float)(mv_halton(i, 3) - 0.5);
}

float mv_prev_vp_diff(const float *cur, const float *last) {
  float d = 0.0f;
  for (int k = 0; k < 16; k++) d = fmaxf(d, fabsf(cur[384 / 4 + k] - last[48 / 4 + k]));
  return d;
}

int mv_is_cut(const float *cur, u64 f, const float *last, u64 lf) {
  if (!lf || lf + 1 != f) return 1;
  if (!(mv_prev_vp_diff(cur, last) <= 0.05f)) return 1;
  double d2 = 0.0, dot = 0.0;
  for (int r = 0; r < 3; r++) {
    const double dp = (double)mv_f(cur, 188 + 16 * r) - mv_f(last, 188 + 16 * r);
    d2 += dp * dp;
    dot += (double)mv_f(cur, 184 + 16 * r) * mv_f(last, 184 + 16 * r);
  }
  // 6400 is 80 squared. Written negated so that a NaN counts as a cut.
  if (!(d2 <= 6400.0) || !(dot >= 0.7)) return 1;
  const double s0 = mv_f(last, 132), s1 = mv_f(cur, 132);
  if (!(fabs(s1 - s0) <= 0.25 * fabs(s0))) return 1;
  return 0;
}

void mv_jitter_patch(float *r, float jx, float jy) {
  const float w = mv_f(r, 288), h = mv_f(r, 292);
  if (!(w > 0.0f) || !(h > 0.0f)) return;  // never divide by a size the block does not give
  const float tx = 2.0f * jx / w, ty = -2.0f * jy / h;
  for (u32 base : {48u, 112u}) {
    float *m = r + base / 4;
    // A multiple of the fourth row becomes a constant shift after the perspective divide, the same
    // at every depth.
    for (int c = 0; c < 4; c++) {
      m[c] += tx * m[12 + c];
      m[4 + c] += ty * m[12 + c];
    }
  }
}

int mv_invert(const double a[4][4], double o[4][4]) {
  double m[4][8];
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 8; c++) m[r][c] = c < 4 ? a[r][c] : (c - 4 == r ? 1.0 : 0.0);
  for (int c = 0; c < 4; c++) {
    int p = c;
    for (int r = c + 1; r < 4; r++)
      if (fabs(m[r][c]) > fabs(m[p][c])) p = r;
    // Singular or NaN input leaves o untouched.
    if (!(fabs(m[p][c]) >= 1e-12)) return 0;
    if (p != c)
      for (int k = 0; k < 8; k++) {
        const double t = m[p][k];
        m[p][k] = m[c][k];
        m[c][k] = t;
      }
    const double piv = m[c][c];
    for (int k = 0; k < 8; k++) m[c][k] /= piv;
    for (int r = 0; r < 4; r++) {
      if (r == c) continue;
      const double f = m[r][c];
      if (f == 0.0) continue;
      for (int k = 0; k < 8; k++) m[r][k] -= f * m[c][k];
    }
  }
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) o[r][c] = m[r][c + 4];
  return 1;
}
