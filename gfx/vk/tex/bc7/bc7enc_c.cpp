// A plain mode-6 BC7 encoder: the block's per-channel minimum and maximum as endpoints and the
// nearest of the 16 interpolated colours per texel.
#include "gfx/vk/tex/bc7/bc7enc_c.h"

#include <cstring>

namespace {

const int kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

struct Bits {
  u8 *out;
  int pos = 0;
  void put(u32 v, int n) {
    for (int i = 0; i < n; i++, pos++)
      if (v >> i & 1) out[pos >> 3] |= (u8)(1u << (pos & 7));
  }
};

}  // namespace

void bc7enc_c_init(void) {}

void bc7enc_c_block(u8 out16[16], const u8 rgba64[64]) {
  // Endpoints of 7 bits and a p-bit of 0: the colours 2q.
  int lo[4] = {255, 255, 255, 255}, hi[4] = {0, 0, 0, 0};
  for (int t = 0; t < 16; t++)
    for (int c = 0; c < 4; c++) {
      const int v = rgba64[t * 4 + c];
      if (v < lo[c]) lo[c] = v;
      if (v > hi[c]) hi[c] = v;
    }
  int q0[4], q1[4], e0[4], e1[4];
  for (int c = 0; c < 4; c++) {
    q0[c] = lo[c] >> 1;
    q1[c] = (hi[c] + 1) >> 1 > 127 ? 127 : (hi[c] + 1) >> 1;
    e0[c] = q0[c] << 1;
    e1[c] = q1[c] << 1;
  }
  int idx[16];
  for (int t = 0; t < 16; t++) {
    int best = 0, best_err = 1 << 30;
    for (int i = 0; i < 16; i++) {
      int err = 0;
      for (int c = 0; c < 4; c++) {
        const int v = ((64 - kWeights4[i]) * e0[c] + kWeights4[i] * e1[c] + 32) >> 6;
        const int d = v - rgba64[t * 4 + c];
        err += d * d;
      }
      if (err < best_err) best_err = err, best = i;
    }
    idx[t] = best;
  }
  // The first index's top bit is implied zero: swap the endpoints when it is set.
  if (idx[0] & 8) {
    for (int c = 0; c < 4; c++) {
      const int s = q0[c];
      q0[c] = q1[c];
      q1[c] = s;
    }
    for (int &i : idx) i = 15 - i;
  }
  memset(out16, 0, 16);
  Bits b{out16};
  b.put(1u << 6, 7);  // mode 6
  for (int c = 0; c < 4; c++) {
    b.put((u32)q0[c], 7);
    b.put((u32)q1[c], 7);
  }
  b.put(0, 1);
  b.put(0, 1);
  b.put((u32)idx[0], 3);
  for (int t = 1; t < 16; t++) b.put((u32)idx[t], 4);
}
