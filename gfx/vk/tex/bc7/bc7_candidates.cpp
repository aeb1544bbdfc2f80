// The candidates each mode offers: mode 6 one; modes 4 and 5 the rotations with the lowest
// estimates (mode 4 each with both index selections); the partitioned modes the partitions with
// the lowest estimates.
#include "gfx/vk/tex/bc7/bc7_int.h"

namespace {

// The k partitions of [0, count) with the lowest scores, best first (the lower number first on
// a tie).
int lowest(const float *score, int count, int k, int *out) {
  int n = 0;
  for (int p = 0; p < count; p++) {
    if (n == k && !(score[p] < score[out[n - 1]])) continue;
    int at = n < k ? n++ : n - 1;
    while (at > 0 && score[p] < score[out[at - 1]]) {
      out[at] = out[at - 1];
      at--;
    }
    out[at] = p;
  }
  return n;
}

}  // namespace

int bc7_candidates(const Bc7Params &prm, int mode, Bc7Work *wk, Bc7Choice *out) {
  const Bc7ModeInfo &mi = bc7_mode_info[mode];
  int n = 0;
  if (mi.subsets == 1 && !mi.rot_bits) {
    out[0] = Bc7Choice{(u8)mode, 0, 0, 0};
    return 1;
  }
  if (mi.subsets == 1) {
    if (!wk->have_rot) {
      float score[4];
      bc7_estimate_rotations(wk->px, score);
      lowest(score, 4, 4, wk->rot_order);
      wk->have_rot = true;
    }
    const int rots = bc7_rotations(prm);
    for (int i = 0; i < rots && i < 4; i++)
      for (int isb = 0; isb < (mi.isb_bits ? 2 : 1); isb++)
        out[n++] = Bc7Choice{(u8)mode, 0, (u8)wk->rot_order[i], (u8)isb};
    return n;
  }
  int count = 1 << mi.part_bits;
  if (prm.max_partitions > 0 && prm.max_partitions < count) count = prm.max_partitions;
  const int k = bc7_parts_to_fit(prm, mode, wk->flat_alpha);
  int parts[64];
  if (k >= count) {
    for (n = 0; n < count; n++) parts[n] = n;
  } else {
    // Alpha that is the same everywhere ranks partitions as colour alone does.
    const int ch = mi.alpha_bits && !wk->flat_alpha ? 4 : 3;
    const int si = mi.subsets - 2, ci = ch - 3;
    if (!wk->have[si][ci]) {
      bc7_estimate(wk->px, mi.subsets, 64, ch, wk->off[si][ci], wk->along[si][ci]);
      wk->have[si][ci] = true;
    }
    const float steps = (float)((1 << mi.ib) - 1);
    float score[64];
    for (int p = 0; p < count; p++) score[p] = wk->off[si][ci][p] + wk->along[si][ci][p] / (steps * steps);
    n = lowest(score, count, k, parts);
  }
  for (int i = 0; i < n; i++) out[i] = Bc7Choice{(u8)mode, (u8)parts[i], 0, 0};
  return n;
}
