// Ranking partitions before fitting them: each subset's texels are replaced by their principal
// line, from sums of the texels and of their products. A subset's sums come from four tables of
// the sums of every subset of a row of texels; the lines of all 64 partitions are then worked out
// side by side, one step of power iteration per subset.
#include "gfx/vk/tex/bc7/bc7_int.h"

namespace {

// Per-texel fields: count, the channels, and the products of each channel pair (a <= b).
template <int CH>
struct Fields {
  static constexpr int kPairs = CH * (CH + 1) / 2, kN = 1 + CH + kPairs;
  static constexpr int pair(int a, int b) { return 1 + CH + (a * (2 * CH - a + 1)) / 2 + (b - a); }
};

// Adds the line estimate of one subset, whose sums are sum[f][p], to off and along.
template <int CH>
void lines(const float (*sum)[64], float *off, float *along) {
  using F = Fields<CH>;
  for (int p = 0; p < 64; p++) {
    const float n = sum[0][p];
    const float inv = n > 0 ? 1.0f / n : 0.0f;
    float mean[CH], cov[CH][CH], trace = 0;
    for (int a = 0; a < CH; a++) mean[a] = sum[1 + a][p] * inv;
    for (int a = 0; a < CH; a++)
      for (int b = a; b < CH; b++) cov[a][b] = cov[b][a] = sum[F::pair(a, b)][p] * inv - mean[a] * mean[b];
    // One step of power iteration from the column of the channel that varies most.
    float v[CH], top = cov[0][0];
    for (int a = 0; a < CH; a++) v[a] = cov[a][0];
    for (int c = 1; c < CH; c++) {
      const bool more = cov[c][c] > top;
      top = more ? cov[c][c] : top;
      for (int a = 0; a < CH; a++) v[a] = more ? cov[a][c] : v[a];
    }
    float vv = 0, vcv = 0;
    for (int a = 0; a < CH; a++) {
      float cv = 0;
      for (int b = 0; b < CH; b++) cv += cov[a][b] * v[b];
      trace += cov[a][a];
      vv += v[a] * v[a];
      vcv += v[a] * cv;
    }
    float lambda = vv > 1e-9f ? vcv / vv : 0.0f;
    lambda = lambda > trace ? trace : lambda;
    lambda = lambda < 0 ? 0.0f : lambda;
    const float rest = trace - lambda;
    off[p] += n * (rest > 0 ? rest : 0.0f);
    along[p] += n * lambda;
  }
}

// Sums of a set of texels' fields in one row, padded to whole vectors of four.
template <int W>
struct Row {
  alignas(16) float f[W];
};

template <int W>
inline void add(Row<W> *to, const Row<W> &a, const Row<W> &b) {
  for (int i = 0; i < W; i++) to->f[i] = a.f[i] + b.f[i];
}

template <int CH>
void estimate(const Bc7Px &px, int subsets, int count, float *off, float *along) {
  using F = Fields<CH>;
  constexpr int W = (F::kN + 3) & ~3;
  using R = Row<W>;
  // The sums of every subset of each row of four texels, by the row's bits, and of all texels.
  R rows[4][16], all;
  for (int r = 0; r < 4; r++) {
    for (float &v : rows[r][0].f) v = 0;
    for (int i = 0; i < 4; i++) {
      R &o = rows[r][1 << i];
      const int t = r * 4 + i;
      for (float &v : o.f) v = 0;
      o.f[0] = 1;
      for (int a = 0; a < CH; a++) {
        o.f[1 + a] = px.c[a][t];
        for (int b = a; b < CH; b++) o.f[F::pair(a, b)] = px.c[a][t] * px.c[b][t];
      }
    }
    for (int m = 3; m < 16; m++)
      if (m & (m - 1)) add(&rows[r][m], rows[r][m & (m - 1)], rows[r][m & -m]);
  }
  add(&all, rows[0][15], rows[1][15]);
  R low;
  add(&low, rows[2][15], rows[3][15]);
  add(&all, all, low);
  // Each subset of each partition (the last is what the others leave; the sums are of small
  // integers, exact), then turned so that partitions lie side by side.
  alignas(16) float sum[3][F::kN][64];
  for (int p = 0; p < 64; p++) {
    R rest = all;
    for (int s = 0; s < subsets - 1; s++) {
      const u32 m = bc7_part_bits(subsets, p, s);
      R a, b;
      add(&a, rows[0][m & 15], rows[1][(m >> 4) & 15]);
      add(&b, rows[2][(m >> 8) & 15], rows[3][m >> 12]);
      add(&a, a, b);
      for (int i = 0; i < W; i++) rest.f[i] -= a.f[i];
      for (int f = 0; f < F::kN; f++) sum[s][f][p] = a.f[f];
    }
    for (int f = 0; f < F::kN; f++) sum[subsets - 1][f][p] = rest.f[f];
  }
  alignas(16) float o[64] = {}, l[64] = {};
  for (int s = 0; s < subsets; s++) lines<CH>(sum[s], o, l);
  for (int p = 0; p < count; p++) off[p] = o[p], along[p] = l[p];
}

}  // namespace

void bc7_estimate(const Bc7Px &px, int subsets, int count, int ch, float *off, float *along) {
  if (ch == 4) estimate<4>(px, subsets, count, off, along);
  else estimate<3>(px, subsets, count, off, along);
}

void bc7_estimate_rotations(const Bc7Px &px, float score[4]) {
  float mean[4], cov[4][4], tmp[16];
  for (int a = 0; a < 4; a++) mean[a] = bc7_sum16(px.c[a]) * (1.0f / 16.0f);
  for (int a = 0; a < 4; a++)
    for (int b = a; b < 4; b++) {
      for (int t = 0; t < 16; t++) tmp[t] = (px.c[a][t] - mean[a]) * (px.c[b][t] - mean[b]);
      cov[a][b] = cov[b][a] = bc7_sum16(tmp);
    }
  for (int r = 0; r < 4; r++) {
    const int alone = r == 0 ? 3 : r - 1;
    int ch[3], n = 0;
    for (int c = 0; c < 4; c++)
      if (c != alone) ch[n++] = c;
    float trace = 0, v[3], best = -1;
    for (int a = 0; a < 3; a++) {
      trace += cov[ch[a]][ch[a]];
      if (cov[ch[a]][ch[a]] > best) {
        best = cov[ch[a]][ch[a]];
        for (int b = 0; b < 3; b++) v[b] = cov[ch[b]][ch[a]];
      }
    }
    // Two steps of power iteration, then the Rayleigh quotient.
    for (int it = 0; it < 2; it++) {
      float nv[3] = {}, big = 0;
      for (int a = 0; a < 3; a++) {
        for (int b = 0; b < 3; b++) nv[a] += cov[ch[a]][ch[b]] * v[b];
        big = nv[a] > big ? nv[a] : -nv[a] > big ? -nv[a] : big;
      }
      if (big <= 0) break;
      for (int a = 0; a < 3; a++) v[a] = nv[a] / big;
    }
    float vv = 0, vcv = 0;
    for (int a = 0; a < 3; a++) {
      float cv = 0;
      for (int b = 0; b < 3; b++) cv += cov[ch[a]][ch[b]] * v[b];
      vv += v[a] * v[a];
      vcv += v[a] * cv;
    }
    float lambda = vv > 1e-9f ? vcv / vv : 0.0f;
    lambda = lambda > trace ? trace : lambda;
    score[r] = (trace - lambda) + (lambda + cov[alone][alone]) / 9.0f;
  }
}
