// The error of texels against a pair of endpoints as a decoder widens and interpolates them, with
// each texel's nearest index. Written as branch-free passes over all 16 texels so that they run
// four texels at a time; texels outside the mask count zero.
#include <cmath>

#include "gfx/vk/tex/bc7/bc7_int.h"

namespace {

// Channels [C0, C0 + CH) take part. With up to 8 levels every interpolated colour is tried.
template <int C0, int CH>
float eval_all(const Bc7Px &px, const Bc7Mask &mask, const int e0[4], const int e1[4], int ibits,
               const float w[4], u8 idx[16]) {
  const int levels = 1 << ibits;
  const u8 *wt = bc7_weights[ibits];
  alignas(16) float err[16], best[16];
  for (int t = 0; t < 16; t++) err[t] = INFINITY, best[t] = 0;
  for (int j = 0; j < levels; j++) {
    float pal[CH], wc[CH];
    for (int c = 0; c < CH; c++) {
      pal[c] = (float)(((64 - wt[j]) * e0[C0 + c] + wt[j] * e1[C0 + c] + 32) >> 6);
      wc[c] = w[C0 + c];
    }
    const float fj = (float)j;
    for (int t = 0; t < 16; t++) {
      float e = 0;
      for (int c = 0; c < CH; c++) e += wc[c] * (px.c[C0 + c][t] - pal[c]) * (px.c[C0 + c][t] - pal[c]);
      const bool lower = e < err[t];
      err[t] = lower ? e : err[t];
      best[t] = lower ? fj : best[t];
    }
  }
  for (int t = 0; t < 16; t++) {
    err[t] *= mask.on[t];
    idx[t] = (u8)best[t];
  }
  return bc7_sum16(err);
}

// With 16 levels the projection on the endpoints' line picks the two nearest indices.
template <int C0, int CH>
float eval_line(const Bc7Px &px, const Bc7Mask &mask, const int e0[4], const int e1[4], int ibits,
                const float w[4], u8 idx[16]) {
  const int top = (1 << ibits) - 1;
  const float ftop = (float)top, k = 64.0f / ftop;
  float d[CH], base[CH], lo[CH], wc[CH], dd = 0;
  for (int c = 0; c < CH; c++) {
    d[c] = (float)(e1[C0 + c] - e0[C0 + c]);
    lo[c] = (float)e0[C0 + c];
    base[c] = lo[c] * 64.0f + 32.0f;
    wc[c] = w[C0 + c];
    dd += wc[c] * d[c] * d[c];
  }
  const float scale = dd > 0 ? ftop / dd : 0.0f;
  alignas(16) float err[16];
  alignas(16) int best[16];
  for (int t = 0; t < 16; t++) {
    float proj = 0;
    for (int c = 0; c < CH; c++) proj += wc[c] * (px.c[C0 + c][t] - lo[c]) * d[c];
    float f = proj * scale;
    f = f < 0.0f ? 0.0f : f;
    f = f > ftop ? ftop : f;
    // The projection falls between the two nearest indices: the weights are nearly even.
    const int i0 = (int)f;
    const int i1 = i0 < top ? i0 + 1 : top;
    // Weight of index i: 64 i / top rounded, as the format's table has it.
    const float w0 = (float)(int)((float)i0 * k + 0.5f), w1 = (float)(int)((float)i1 * k + 0.5f);
    float e0sum = 0, e1sum = 0;
    for (int c = 0; c < CH; c++) {
      const float x = px.c[C0 + c][t];
      const float v0 = (float)(int)((base[c] + w0 * d[c]) * (1.0f / 64.0f));
      const float v1 = (float)(int)((base[c] + w1 * d[c]) * (1.0f / 64.0f));
      e0sum += wc[c] * (x - v0) * (x - v0);
      e1sum += wc[c] * (x - v1) * (x - v1);
    }
    const bool second = e1sum < e0sum;
    best[t] = second ? i1 : i0;
    err[t] = second ? e1sum : e0sum;
  }
  for (int t = 0; t < 16; t++) {
    err[t] *= mask.on[t];
    idx[t] = (u8)best[t];
  }
  return bc7_sum16(err);
}

}  // namespace

float bc7_eval(const Bc7Px &px, const Bc7Mask &mask, int c0, int ch, const int e0[4], const int e1[4], int ibits,
               const float w[4], u8 idx[16]) {
  (void)c0;  // a single channel is always the separate alpha
  if (ibits == 4) return eval_line<0, 4>(px, mask, e0, e1, ibits, w, idx);  // only mode 6
  if (ch == 4) return eval_all<0, 4>(px, mask, e0, e1, ibits, w, idx);
  if (ch == 3) return eval_all<0, 3>(px, mask, e0, e1, ibits, w, idx);
  return eval_all<3, 1>(px, mask, e0, e1, ibits, w, idx);
}
