/*
 * Encodes one block as BC7 mode 6 in a single pass without refinement. The mean and covariance
 * give an axis, the texels' extreme projections on it give two endpoints, and these are rounded
 * before the indices are searched, so the search sees the colours a decoder will produce. The
 * fields are then written in order through Bits.
 */
#include "tests/vk/tex/bc7/bc7_gpu_model.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

const int kW4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// The eightfold weight depends on alpha_ref, not on either colour: the endpoint's alpha when
// rounding, the texel's own when choosing indices.
float err_of(const float a[4], const float b[4], float alpha_ref) {
  float e = 0;
  for (int c = 0; c < 3; c++) e += (a[c] - b[c]) * (a[c] - b[c]);
  const float d = a[3] - b[3];
  return e + (alpha_ref < 0.5f ? 8.0f : 1.0f) * d * d;
}

struct Bits {
  u8 *out;
  int pos;
  // Fields follow one another from pos, so the calls must come in the order of the format, on a
  // zeroed block.
  void put(u32 v, int n) {
    for (int i = 0; i < n; i++, pos++)
      if (v >> i & 1) out[pos >> 3] |= (u8)(1u << (pos & 7));
  }
};

}  // namespace

void bc7_gpu_mode6_block(u8 out[16], const u8 rgba[64]) {
  float px[16][4], m[4] = {};
  for (int t = 0; t < 16; t++)
    for (int c = 0; c < 4; c++) {
      px[t][c] = rgba[t * 4 + c];
      m[c] += px[t][c] / 16.0f;
    }
  float cov[4][4] = {};
  for (int t = 0; t < 16; t++)
    for (int a = 0; a < 4; a++)
      for (int b = 0; b < 4; b++) cov[a][b] += (px[t][a] - m[a]) * (px[t][b] - m[b]);
  float axis[4] = {1, 1, 1, 0.25f};
  for (int it = 0; it < 6; it++) {
    float v[4] = {};
    for (int a = 0; a < 4; a++)
      for (int b = 0; b < 4; b++) v[a] += cov[a][b] * axis[b];
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
    // A block of one colour gives a length of 0; the fixed axis avoids dividing by it.
    if (len > 0.000001f) {
      for (int c = 0; c < 4; c++) axis[c] = v[c] / len;
    } else {
      const float fallback[4] = {0.577f, 0.577f, 0.577f, 0};
      memcpy(axis, fallback, sizeof(axis));
    }
  }
  float lo = INFINITY, hi = -INFINITY;
  for (int t = 0; t < 16; t++) {
    float d = 0;
    for (int c = 0; c < 4; c++) d += (px[t][c] - m[c]) * axis[c];
    lo = std::fmin(lo, d);
    hi = std::fmax(hi, d);
  }
  int q[2][4], p[2];
  float e[2][4];
  for (int c = 0; c < 4; c++) {
    e[0][c] = std::fmin(std::fmax(m[c] + axis[c] * lo, 0.0f), 255.0f);
    e[1][c] = std::fmin(std::fmax(m[c] + axis[c] * hi, 0.0f), 255.0f);
  }
  for (int k = 0; k < 2; k++) {
    float best = INFINITY;
    for (int pb = 0; pb < 2; pb++) {
      int qq[4];
      float v[4];
      for (int c = 0; c < 4; c++) {
        qq[c] = (int)std::lround((e[k][c] - pb) / 2);
        // Both limits are reached: 0 with p-bit 1 gives -0.5, which lround takes to -1, and 255
        // with p-bit 0 gives 127.5, which becomes 128.
        qq[c] = qq[c] < 0 ? 0 : qq[c] > 127 ? 127 : qq[c];
        v[c] = (float)(2 * qq[c] + pb);
      }
      const float err = err_of(v, e[k], e[k][3]);
      if (err < best) {
        best = err;
        p[k] = pb;
        memcpy(q[k], qq, sizeof(qq));
      }
    }
  }
  int idx[16];
  for (int t = 0; t < 16; t++) {
    float best = INFINITY;
    for (int i = 0; i < 16; i++) {
      float v[4];
      for (int c = 0; c < 4; c++)
        v[c] = (float)(((64 - kW4[i]) * (2 * q[0][c] + p[0]) + kW4[i] * (2 * q[1][c] + p[1]) + 32) / 64);
      const float err = err_of(v, px[t], px[t][3]);
      // A strict comparison, so the lowest index wins a tie.
      if (err < best) best = err, idx[t] = i;
    }
  }
  // Index 0 has only 3 bits in the block, so it must be below 8. The weights are symmetric, so
  // index 12 from one end is index 3 from the other.
  if (idx[0] >= 8) {
    for (int c = 0; c < 4; c++) std::swap(q[0][c], q[1][c]);
    std::swap(p[0], p[1]);
    for (int &i : idx) i = 15 - i;
  }
  memset(out, 0, 16);
  Bits b{out, 0};
  // Six zeros and a one mark mode 6. With 56 endpoint bits, 2 p-bits and 63 index bits this makes
  // 128.
  b.put(1u << 6, 7);
  for (int c = 0; c < 4; c++) {
    b.put((u32)q[0][c], 7);
    b.put((u32)q[1][c], 7);
  }
  b.put((u32)p[0], 1);
  b.put((u32)p[1], 1);
  b.put((u32)idx[0], 3);
  for (int t = 1; t < 16; t++) b.put((u32)idx[t], 4);
}
