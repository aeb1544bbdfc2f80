// Fitting one subset's endpoints: a single colour from the tables; otherwise the ends of the
// texels' principal axis, then rounds of least squares on the chosen indices, then the stored
// values nearest the result are searched channel by channel. Every candidate is measured as decoded.
#include <cmath>
#include <cstring>

#include "gfx/vk/tex/bc7/bc7_int.h"

namespace {

struct Cand {
  u8 q0[4], q1[4];
  u8 p0, p1;
  float err;
  u8 idx[16];
};

// Channels [C0, C0 + CH) take part: RGBA (0, 4), RGB (0, 3) or the separate alpha (3, 1).
struct Ctx {
  const Bc7Px &px;
  const Bc7Mask &mask;
  Bc7Fmt f;
  const float *w;
  const u8 *quant[2], *widen[2];  // the format's tables for p-bits 0 and 1
};

template <int C0, int CH>
float measure(const Ctx &x, Cand *c) {
  int e0[4] = {}, e1[4] = {};
  for (int k = C0; k < C0 + CH; k++) {
    e0[k] = x.widen[c->p0][c->q0[k]];
    e1[k] = x.widen[c->p1][c->q1[k]];
  }
  c->err = bc7_eval(x.px, x.mask, C0, CH, e0, e1, x.f.ibits, x.w, c->idx);
  return c->err;
}

// The first texel of the mask, and whether every texel of it has that colour.
template <int C0, int CH>
bool single_colour(const Ctx &x, float v[4]) {
  int first = 0;
  while (x.mask.on[first] == 0.0f) first++;
  int differ = 0;
  for (int c = C0; c < C0 + CH; c++) {
    v[c] = x.px.c[c][first];
    for (int t = 0; t < 16; t++) differ |= (x.mask.on[t] != 0.0f) & (x.px.c[c][t] != v[c]);
  }
  return !differ;
}

// The p-bit pairs a format allows.
int pbit_pairs(const Bc7Fmt &f, int pairs[4][2]) {
  if (f.pbit == BC7_PB_NONE) {
    pairs[0][0] = pairs[0][1] = 0;
    return 1;
  }
  if (f.pbit == BC7_PB_SHARED) {
    pairs[0][0] = pairs[0][1] = 0;
    pairs[1][0] = pairs[1][1] = 1;
    return 2;
  }
  for (int i = 0; i < 4; i++) pairs[i][0] = i >> 1, pairs[i][1] = i & 1;
  return 4;
}

// All texels take one index; each channel the table's best pair for it.
template <int C0, int CH>
void fit_single(const Ctx &x, const float v[4], Cand *best) {
  int pairs[4][2];
  const int np = pbit_pairs(x.f, pairs);
  for (int pp = 0; pp < np; pp++)
    for (int i = 0; i < (1 << x.f.ibits); i++) {
      float err = 0;
      for (int c = C0; c < C0 + CH; c++)
        err += x.w[c] * (float)bc7_solid(x.f, pairs[pp][0], pairs[pp][1], i, (int)v[c]).err;
      err *= (float)x.mask.n;
      if (err < best->err) {
        best->err = err;
        best->p0 = (u8)pairs[pp][0];
        best->p1 = (u8)pairs[pp][1];
        for (int c = C0; c < C0 + CH; c++) {
          const Bc7Solid &s = bc7_solid(x.f, best->p0, best->p1, i, (int)v[c]);
          best->q0[c] = s.q0;
          best->q1[c] = s.q1;
        }
        memset(best->idx, i, 16);
      }
    }
}

// The ends of the principal axis through the texels' mean, at their extreme projections.
template <int C0, int CH>
void axis_ends(const Ctx &x, float e0[4], float e1[4]) {
  float mean[4] = {}, cov[4][4] = {};
  alignas(16) float dev[4][16], tmp[16];
  const float inv = 1.0f / (float)x.mask.n;
  for (int c = C0; c < C0 + CH; c++) {
    for (int t = 0; t < 16; t++) tmp[t] = x.mask.on[t] * x.px.c[c][t];
    mean[c] = bc7_sum16(tmp) * inv;
    for (int t = 0; t < 16; t++) dev[c][t] = x.mask.on[t] * (x.px.c[c][t] - mean[c]);
  }
  for (int a = C0; a < C0 + CH; a++)
    for (int b = a; b < C0 + CH; b++) {
      for (int t = 0; t < 16; t++) tmp[t] = dev[a][t] * dev[b][t];
      cov[a][b] = cov[b][a] = bc7_sum16(tmp);
    }
  // Power iteration from the channel that varies most.
  int top = C0;
  for (int c = C0; c < C0 + CH; c++)
    if (cov[c][c] > cov[top][top]) top = c;
  float v[4] = {};
  for (int c = C0; c < C0 + CH; c++) v[c] = cov[c][top];
  for (int it = 0; it < 4; it++) {
    float nv[4] = {}, m = 0;
    for (int a = C0; a < C0 + CH; a++) {
      for (int b = C0; b < C0 + CH; b++) nv[a] += cov[a][b] * v[b];
      m = fmaxf(m, fabsf(nv[a]));
    }
    if (m <= 0) break;
    for (int c = C0; c < C0 + CH; c++) v[c] = nv[c] / m;
  }
  float len = 0;
  for (int c = C0; c < C0 + CH; c++) len += v[c] * v[c];
  if (len <= 1e-12f) {
    for (int c = C0; c < C0 + CH; c++) v[c] = 1;
    len = (float)CH;
  }
  len = 1.0f / sqrtf(len);
  for (int c = C0; c < C0 + CH; c++) v[c] *= len;
  alignas(16) float lo16[16], hi16[16];
  for (int t = 0; t < 16; t++) {
    float p = 0;
    for (int c = C0; c < C0 + CH; c++) p += dev[c][t] * v[c];
    const bool on = x.mask.on[t] != 0.0f;
    lo16[t] = on ? p : INFINITY;
    hi16[t] = on ? p : -INFINITY;
  }
  float lo = lo16[0], hi = hi16[0];
  for (int t = 1; t < 16; t++) {
    lo = lo16[t] < lo ? lo16[t] : lo;
    hi = hi16[t] > hi ? hi16[t] : hi;
  }
  for (int c = C0; c < C0 + CH; c++) {
    e0[c] = fminf(fmaxf(mean[c] + lo * v[c], 0.0f), 255.0f);
    e1[c] = fminf(fmaxf(mean[c] + hi * v[c], 0.0f), 255.0f);
  }
}

// The endpoints that minimise the squared error for the indices chosen; false when every texel
// has the same weight.
template <int C0, int CH>
bool least_squares(const Ctx &x, const u8 idx[16], float e0[4], float e1[4]) {
  const u8 *wt = bc7_weights[x.f.ibits];
  alignas(16) float wa[16], wb[16], tmp[16];
  for (int t = 0; t < 16; t++) {
    const float b = (float)wt[idx[t]] * (1.0f / 64.0f);
    wa[t] = x.mask.on[t] * (1.0f - b);
    wb[t] = x.mask.on[t] * b;
  }
  float ax[4] = {}, bx[4] = {};
  for (int t = 0; t < 16; t++) tmp[t] = wa[t] * wa[t];
  const float aa = bc7_sum16(tmp);
  for (int t = 0; t < 16; t++) tmp[t] = wa[t] * wb[t];
  const float ab = bc7_sum16(tmp);
  for (int t = 0; t < 16; t++) tmp[t] = wb[t] * wb[t];
  const float bb = bc7_sum16(tmp);
  for (int c = C0; c < C0 + CH; c++) {
    for (int t = 0; t < 16; t++) tmp[t] = wa[t] * x.px.c[c][t];
    ax[c] = bc7_sum16(tmp);
    for (int t = 0; t < 16; t++) tmp[t] = wb[t] * x.px.c[c][t];
    bx[c] = bc7_sum16(tmp);
  }
  const float det = aa * bb - ab * ab;
  if (fabsf(det) < 1e-6f) return false;
  const float inv = 1.0f / det;
  for (int c = C0; c < C0 + CH; c++) {
    e0[c] = fminf(fmaxf((bb * ax[c] - ab * bx[c]) * inv, 0.0f), 255.0f);
    e1[c] = fminf(fmaxf((aa * bx[c] - ab * ax[c]) * inv, 0.0f), 255.0f);
  }
  return true;
}

// Squared distance of the nearest stored values with p-bit p from the endpoint e.
template <int C0, int CH>
float quant_loss(const Ctx &x, const float e[4], int p) {
  float s = 0;
  for (int c = C0; c < C0 + CH; c++) {
    const int v = (int)(e[c] + 0.5f);
    const float d = (float)x.widen[p][x.quant[p][v]] - e[c];
    s += x.w[c] * d * d;
  }
  return s;
}

// Quantises unquantised endpoints with each p-bit pair tried and keeps the best result.
template <int C0, int CH>
void try_ends(const Ctx &x, const float e0[4], const float e1[4], bool all_pairs, Cand *best) {
  int pairs[4][2];
  int np = pbit_pairs(x.f, pairs);
  if (!all_pairs && np > 1) {
    // Only the p-bits nearest the endpoints.
    if (x.f.pbit == BC7_PB_SHARED) {
      const int p = quant_loss<C0, CH>(x, e0, 1) + quant_loss<C0, CH>(x, e1, 1) < quant_loss<C0, CH>(x, e0, 0) + quant_loss<C0, CH>(x, e1, 0);
      pairs[0][0] = pairs[0][1] = p;
    } else {
      pairs[0][0] = quant_loss<C0, CH>(x, e0, 1) < quant_loss<C0, CH>(x, e0, 0);
      pairs[0][1] = quant_loss<C0, CH>(x, e1, 1) < quant_loss<C0, CH>(x, e1, 0);
    }
    np = 1;
  }
  for (int pp = 0; pp < np; pp++) {
    Cand c;
    c.p0 = (u8)pairs[pp][0];
    c.p1 = (u8)pairs[pp][1];
    memset(c.q0, 0, 4);
    memset(c.q1, 0, 4);
    for (int k = C0; k < C0 + CH; k++) {
      c.q0[k] = x.quant[c.p0][(int)(e0[k] + 0.5f)];
      c.q1[k] = x.quant[c.p1][(int)(e1[k] + 0.5f)];
    }
    if (measure<C0, CH>(x, &c) < best->err) *best = c;
  }
}

// With the indices held, each channel's error depends only on that channel's two stored values:
// every pair within one step of the current one is tried per channel, then the indices are chosen
// again; repeated while the error falls.
template <int C0, int CH>
void refine(const Ctx &x, int passes, Cand *best) {
  const int top = (1 << x.f.bits) - 1;
  const u8 *wt = bc7_weights[x.f.ibits];
  for (int pass = 0; pass < passes; pass++) {
    alignas(16) float wa[16], wb[16], tmp[16];
    for (int t = 0; t < 16; t++) {
      wb[t] = (float)wt[best->idx[t]];
      wa[t] = 64.0f - wb[t];
    }
    Cand next = *best;
    bool moved = false;
    for (int c = C0; c < C0 + CH; c++) {
      float low = INFINITY;
      int b0 = best->q0[c], b1 = best->q1[c];
      for (int q0 = best->q0[c] - 1; q0 <= best->q0[c] + 1; q0++)
        for (int q1 = best->q1[c] - 1; q1 <= best->q1[c] + 1; q1++) {
          if (q0 < 0 || q1 < 0 || q0 > top || q1 > top) continue;
          const float e0 = (float)x.widen[best->p0][q0], e1 = (float)x.widen[best->p1][q1];
          for (int t = 0; t < 16; t++) {
            const float d = x.px.c[c][t] - (float)(int)((wa[t] * e0 + wb[t] * e1 + 32.0f) * (1.0f / 64.0f));
            tmp[t] = x.mask.on[t] * d * d;
          }
          const float err = bc7_sum16(tmp);
          if (err < low) low = err, b0 = q0, b1 = q1;
        }
      moved |= b0 != best->q0[c] || b1 != best->q1[c];
      next.q0[c] = (u8)b0;
      next.q1[c] = (u8)b1;
    }
    if (!moved || !(measure<C0, CH>(x, &next) < best->err)) break;
    *best = next;
  }
}

}  // namespace

namespace {

template <int C0, int CH>
void fit(const Ctx &x, const Bc7Effort &e, Cand *best) {
  float v[4] = {};
  if (single_colour<C0, CH>(x, v)) {
    fit_single<C0, CH>(x, v, best);
    return;
  }
  float e0[4] = {}, e1[4] = {};
  axis_ends<C0, CH>(x, e0, e1);
  try_ends<C0, CH>(x, e0, e1, e.pbit_all, best);
  for (int it = 0; it < e.ls_iters; it++) {
    const float before = best->err;
    if (!least_squares<C0, CH>(x, best->idx, e0, e1)) break;
    try_ends<C0, CH>(x, e0, e1, e.pbit_all, best);
    if (!(best->err < before)) break;
  }
  refine<C0, CH>(x, e.step_passes, best);
}

}  // namespace

void bc7_fit(const Bc7Px &px, const Bc7Mask &mask, int c0, int ch, const Bc7Fmt &f, const float w[4],
             const Bc7Effort &e, Bc7Fit *out, u8 idx[16]) {
  memset(out, 0, sizeof(*out));
  if (mask.n == 0) return;
  const Ctx x{px, mask, f, w, {bc7_quantize_lut(f, 0), bc7_quantize_lut(f, 1)}, {bc7_widen_lut(f, 0), bc7_widen_lut(f, 1)}};
  Cand best;
  memset(&best, 0, sizeof(best));
  best.err = INFINITY;
  if (ch == 4) fit<0, 4>(x, e, &best);
  else if (ch == 3) fit<0, 3>(x, e, &best);
  else fit<3, 1>(x, e, &best);
  (void)c0;  // a single channel is always the separate alpha
  memcpy(out->q0, best.q0, 4);
  memcpy(out->q1, best.q1, 4);
  out->p0 = best.p0;
  out->p1 = best.p1;
  out->err = best.err;
  for (int t = 0; t < 16; t++)
    if (mask.on[t] != 0.0f) idx[t] = best.idx[t];
}
