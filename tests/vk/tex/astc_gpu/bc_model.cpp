/*
 * Encodes blocks of 4 x 4 texels to BC7 mode 6 and BC1 on the CPU, and decodes both formats again.
 * Both encoders start alike: principal_axis finds the mean and the main direction of the colours,
 * and extremes turns the outermost projections into two endpoints. The BC7 path then quantises the
 * endpoints, searches an index per texel and packs the bits; the BC1 path orders two 565 colours,
 * picks indices and tries one least-squares refit. region cuts an image into blocks for either
 * encoder. No state passes between blocks, but the order of the float additions matters, because
 * the rounding follows it.
 */
#include "tests/vk/tex/astc_gpu/bc_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Each float operation rounds on its own, as the shaders' precise arithmetic does.
#pragma clang fp contract(off)

namespace {

struct V4 {
  float c[4];
};

// Parts of 64 given to the second endpoint. Entries i and 15 - i add up to 64 (9 + 55), which lets
// the endpoints be swapped by mirroring the indices.
const int kWeights[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

int ch(u32 w, int c) { return (int)((w >> (8 * c)) & 0xFF); }

// Lowest bit first. It only sets bits, so the block must be zeroed beforehand.
void put(u8 b[16], int pos, int n, u32 v) {
  for (int i = 0; i < n; i++, pos++)
    if ((v >> i) & 1) b[pos >> 3] |= (u8)(1u << (pos & 7));
}

// Tries both p-bits and keeps the one whose values 2 * q + p lie closer to e; a tie keeps 0. For
// 255, p = 0 rounds to 128, is clamped to 127 and gives 254, while p = 1 gives 255 exactly.
void quantise(const float e[4], int q[4], int *pbit) {
  float best = 0;
  for (int p = 0; p < 2; p++) {
    float qf[4], d[4];
    for (int c = 0; c < 4; c++) {
      const float half = (e[c] - (float)p) / 2.0f;
      qf[c] = std::min(std::max(std::floor(half + 0.5f), 0.0f), 127.0f);
      d[c] = qf[c] * 2.0f + (float)p - e[c];
    }
    const float err = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + (e[3] < 0.5f ? 8.0f : 1.0f) * (d[3] * d[3]);
    if (p == 0 || err < best) {
      best = err;
      for (int c = 0; c < 4; c++) q[c] = (int)qf[c];
      *pbit = p;
    }
  }
}

// Power iteration: up to six multiplications by the covariance matrix, normalised each time, turn
// the start vector towards the direction of greatest spread.
template <int N>
void principal_axis(const u32 px[16], float m[N], float axis[N]) {
  float sum[N] = {};
  for (int i = 0; i < 16; i++)
    for (int c = 0; c < N; c++) sum[c] += (float)ch(px[i], c);
  for (int c = 0; c < N; c++) m[c] = sum[c] / 16.0f;
  float cov[N][N] = {};
  for (int i = 0; i < 16; i++) {
    float d[N];
    for (int c = 0; c < N; c++) d[c] = (float)ch(px[i], c) - m[c];
    for (int a = 0; a < N; a++)
      for (int b = a; b < N; b++) cov[a][b] += d[a] * d[b];
  }
  for (int a = 0; a < N; a++)
    for (int b = 0; b < a; b++) cov[a][b] = cov[b][a];
  for (int c = 0; c < N; c++) axis[c] = c < 3 ? 1.0f : 0.25f;
  for (int step = 0; step < 6; step++) {
    float v[N];
    for (int a = 0; a < N; a++) {
      v[a] = cov[a][0] * axis[0];
      for (int b = 1; b < N; b++) v[a] = v[a] + cov[a][b] * axis[b];
    }
    float len2 = v[0] * v[0];
    for (int c = 1; c < N; c++) len2 = len2 + v[c] * v[c];
    const float len = std::sqrt(len2);
    // A block of one colour has zero covariance, and the division below would be by 0. With the
    // fixed axis every projection is 0, so both endpoints become the mean.
    if (!(len > 0.000001f)) {
      for (int c = 0; c < N; c++) axis[c] = c < 3 ? 0.577f : 0.0f;
      break;
    }
    for (int c = 0; c < N; c++) axis[c] = v[c] / len;
  }
}

// The endpoints at the extreme projections: lo end, hi end.
template <int N>
void extremes(const u32 px[16], const float m[N], const float axis[N], float lo_e[N], float hi_e[N]) {
  float lo = 0, hi = 0;
  for (int i = 0; i < 16; i++) {
    float t = ((float)ch(px[i], 0) - m[0]) * axis[0];
    for (int c = 1; c < N; c++) t = t + ((float)ch(px[i], c) - m[c]) * axis[c];
    if (i == 0 || t < lo) lo = t;
    if (i == 0 || t > hi) hi = t;
  }
  for (int c = 0; c < N; c++) {
    // The line through the mean can leave the range of a byte, while to565 and quantise expect 0
    // to 255.
    lo_e[c] = std::min(std::max(m[c] + axis[c] * lo, 0.0f), 255.0f);
    hi_e[c] = std::min(std::max(m[c] + axis[c] * hi, 0.0f), 255.0f);
  }
}

u32 to565(const float e[3]) {
  const float k[3] = {31.0f, 63.0f, 31.0f};
  u32 c[3];
  for (int i = 0; i < 3; i++) c[i] = (u32)std::floor(e[i] * k[i] / 255.0f + 0.5f);
  return (c[0] << 11) | (c[1] << 5) | c[2];
}

void expand565(u32 c, int out[3]) {
  // The division truncates: a red of 16 expands to 4080 / 31 = 131.
  out[0] = (int)(((c >> 11) & 31) * 255 / 31);
  out[1] = (int)(((c >> 5) & 63) * 255 / 63);
  out[2] = (int)((c & 31) * 255 / 31);
}

// Searches the four-colour palette for each texel, ignoring alpha. The lowest index wins a tie, so
// equal endpoints give index 0 everywhere.
u32 pick(const u32 px[16], u32 c0, u32 c1, u32 *err) {
  int p[4][3];
  expand565(c0, p[0]);
  expand565(c1, p[1]);
  for (int c = 0; c < 3; c++) {
    p[2][c] = (2 * p[0][c] + p[1][c]) / 3;
    p[3][c] = (p[0][c] + 2 * p[1][c]) / 3;
  }
  u32 idx = 0;
  *err = 0;
  for (int i = 0; i < 16; i++) {
    u32 best = 0, best_err = ~0u;
    for (u32 k = 0; k < 4; k++) {
      u32 e = 0;
      for (int c = 0; c < 3; c++) e += (u32)((p[k][c] - ch(px[i], c)) * (p[k][c] - ch(px[i], c)));
      if (e < best_err) {
        best_err = e;
        best = k;
      }
    }
    idx |= best << (2 * i);
    *err += best_err;
  }
  return idx;
}

// The larger value goes first because c0 > c1 selects the four-colour mode. pick has to run
// afterwards, as its indices depend on this order.
void ordered(const float a[3], const float b[3], u32 *c0, u32 *c1) {
  const u32 ca = to565(a), cb = to565(b);
  *c0 = std::max(ca, cb);
  *c1 = std::min(ca, cb);
}

template <int BYTES>
std::vector<u8> region(void (*block)(const u32 *, u8 *), const std::vector<u32> &texels, u32 w, u32 h, u32 slices) {
  const u32 across = (w + 3) / 4, down = (h + 3) / 4;
  std::vector<u8> out((size_t)across * down * slices * BYTES);
  u8 *at = out.data();
  for (u32 s = 0; s < slices; s++)
    for (u32 by = 0; by < down; by++)
      for (u32 bx = 0; bx < across; bx++, at += BYTES) {
        u32 px[16];
        for (u32 i = 0; i < 16; i++) {
          // With w = 5 the second block asks for columns 4 to 7 and gets column 4 each time.
          const u32 x = std::min(bx * 4 + (i & 3), w - 1), y = std::min(by * 4 + (i >> 2), h - 1);
          px[i] = texels[(size_t)s * w * h + (size_t)y * w + x];
        }
        block(px, at);
      }
  return out;
}

}  // namespace

void bc7_model_block(const u32 px[16], u8 out[16]) {
  float m[4], axis[4], e0[4], e1[4];
  principal_axis<4>(px, m, axis);
  extremes<4>(px, m, axis, e0, e1);
  int q0[4], q1[4], p0, p1;
  quantise(e0, q0, &p0);
  quantise(e1, q1, &p1);
  int E0[4], E1[4];
  for (int c = 0; c < 4; c++) {
    E0[c] = 2 * q0[c] + p0;
    E1[c] = 2 * q1[c] + p1;
  }
  u32 idx[16];
  for (int i = 0; i < 16; i++) {
    const int wa = ch(px[i], 3) == 0 ? 8 : 1;
    u32 best = 0, best_err = ~0u;
    for (u32 k = 0; k < 16; k++) {
      const int w = kWeights[k];
      int e = 0;
      for (int c = 0; c < 4; c++) {
        const int d = (((64 - w) * E0[c] + w * E1[c] + 32) >> 6) - ch(px[i], c);
        e += (c == 3 ? wa : 1) * d * d;
      }
      if ((u32)e < best_err) {
        best_err = (u32)e;
        best = k;
      }
    }
    idx[i] = best;
  }
  // The first index is stored in 3 bits, its top bit taken as 0. Swapping the ends and mirroring
  // the indices keeps every colour: index 11 becomes 4.
  if (idx[0] >= 8) {
    std::swap(q0, q1);
    std::swap(p0, p1);
    for (u32 &i : idx) i = 15 - i;
  }
  memset(out, 0, 16);
  put(out, 0, 7, 0x40);
  for (int c = 0; c < 4; c++) {
    // Both ends of a channel lie side by side: red at bits 7 and 14, alpha at 49 and 56, which
    // leads up to the p-bits at 63.
    put(out, 7 + 14 * c, 7, (u32)q0[c]);
    put(out, 14 + 14 * c, 7, (u32)q1[c]);
  }
  put(out, 63, 1, (u32)p0);
  put(out, 64, 1, (u32)p1);
  put(out, 65, 3, idx[0]);
  for (int i = 1; i < 16; i++) put(out, 68 + 4 * (i - 1), 4, idx[i]);
}

void bc1_model_block(const u32 px[16], u8 out[8]) {
  float m[3], axis[3], lo[3], hi[3];
  principal_axis<3>(px, m, axis);
  extremes<3>(px, m, axis, lo, hi);
  u32 c0, c1, err;
  ordered(hi, lo, &c0, &c1);
  u32 idx = pick(px, c0, c1, &err);

  // The part of c0 in each palette entry; c1 has the rest.
  const float share[4] = {1.0f, 0.0f, 2.0f / 3.0f, 1.0f / 3.0f};
  float A = 0, B = 0, C = 0, X[3] = {}, Y[3] = {};
  for (int i = 0; i < 16; i++) {
    const float t = share[(idx >> (2 * i)) & 3], u = 1.0f - t;
    A += t * t;
    B += u * u;
    C += t * u;
    for (int c = 0; c < 3; c++) {
      X[c] += t * (float)ch(px[i], c);
      Y[c] += u * (float)ch(px[i], c);
    }
  }
  // Solves A * n0 + C * n1 = X and C * n0 + B * n1 = Y, the endpoints of least squared error for
  // the current indices. When all texels share one index, det is 0 apart from rounding and there
  // is no single answer.
  const float det = A * B - C * C;
  if (std::fabs(det) > 0.0001f && c0 != c1) {
    float n0[3], n1[3];
    for (int c = 0; c < 3; c++) {
      n0[c] = std::min(std::max((X[c] * B - Y[c] * C) / det, 0.0f), 255.0f);
      n1[c] = std::min(std::max((Y[c] * A - X[c] * C) / det, 0.0f), 255.0f);
    }
    u32 d0, d1, err2;
    ordered(n0, n1, &d0, &d1);
    const u32 idx2 = pick(px, d0, d1, &err2);
    // Clamping and rounding to 565 can make the refit worse, so it has to win strictly.
    if (err2 < err) {
      c0 = d0;
      c1 = d1;
      idx = idx2;
    }
  }
  // Equal endpoints decode in three-colour mode, where index 3 is black; index 0 is c0 in both
  // modes.
  if (c0 == c1) idx = 0;
  const u32 w0 = c0 | (c1 << 16);
  memcpy(out, &w0, 4);
  memcpy(out + 4, &idx, 4);
}

std::vector<u8> bc7_model(const std::vector<u32> &texels, u32 w, u32 h, u32 slices) {
  return region<16>(bc7_model_block, texels, w, h, slices);
}

std::vector<u8> bc1_model(const std::vector<u32> &texels, u32 w, u32 h, u32 slices) {
  return region<8>(bc1_model_block, texels, w, h, slices);
}

namespace {

u32 bits_of(const u8 *b, int pos, int n) {
  u32 v = 0;
  for (int i = 0; i < n; i++, pos++) v |= (u32)((b[pos >> 3] >> (pos & 7)) & 1) << i;
  return v;
}

}  // namespace

// Expects a mode 6 block: the mode bits are not checked.
void bc7_mode6_decode(const u8 block[16], u32 out[16]) {
  int e[2][4];
  for (int c = 0; c < 4; c++)
    for (int k = 0; k < 2; k++) e[k][c] = (int)(bits_of(block, 7 + 14 * c + 7 * k, 7) << 1 | bits_of(block, 63 + k, 1));
  for (int i = 0; i < 16; i++) {
    const int w = kWeights[i == 0 ? bits_of(block, 65, 3) : bits_of(block, 68 + 4 * (i - 1), 4)];
    u32 px = 0;
    for (int c = 0; c < 4; c++) px |= (u32)(((64 - w) * e[0][c] + w * e[1][c] + 32) >> 6) << (8 * c);
    out[i] = px;
  }
}

void bc1_decode(const u8 block[8], u32 out[16]) {
  u32 w0, idx;
  memcpy(&w0, block, 4);
  memcpy(&idx, block + 4, 4);
  const u32 c0 = w0 & 0xFFFF, c1 = w0 >> 16;
  int p[4][3];
  expand565(c0, p[0]);
  expand565(c1, p[1]);
  for (int c = 0; c < 3; c++) {
    if (c0 > c1) {
      p[2][c] = (2 * p[0][c] + p[1][c]) / 3;
      p[3][c] = (p[0][c] + 2 * p[1][c]) / 3;
    } else {
      p[2][c] = (p[0][c] + p[1][c]) / 2;
      p[3][c] = 0;
    }
  }
  for (int i = 0; i < 16; i++) {
    const int *q = p[(idx >> (2 * i)) & 3];
    out[i] = (u32)q[0] | (u32)q[1] << 8 | (u32)q[2] << 16 | 0xFF000000u;
  }
}
