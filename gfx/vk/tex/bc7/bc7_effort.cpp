// What each effort level spends: least-squares rounds, p-bit pairs and searches near the fit for
// the finalists; how many partitions and rotations are fitted roughly, and how many rough winners
// become finalists. Rough fits take the principal axis's ends as they quantise.
#include "gfx/vk/tex/bc7/bc7_int.h"

namespace {

int level(const Bc7Params &prm) { return prm.effort < 0 ? 0 : prm.effort > 4 ? 4 : prm.effort; }

}  // namespace

Bc7Effort bc7_effort_rough(const Bc7Params &prm) {
  (void)prm;
  return Bc7Effort{0, 0, 0};
}

Bc7Effort bc7_effort_final(const Bc7Params &prm) {
  static const Bc7Effort table[5] = {{1, 0, 0}, {2, 1, 0}, {2, 1, 1}, {3, 1, 1}, {3, 1, 2}};
  Bc7Effort e = table[level(prm)];
  if (!prm.least_squares) e.ls_iters = 0;
  return e;
}

int bc7_parts_to_fit(const Bc7Params &prm, int mode, bool flat_alpha) {
  static const int two[5] = {1, 2, 3, 4, 4}, three[5] = {1, 1, 2, 2, 3};
  if (!prm.estimate_parts) return 64;
  // With alpha the same everywhere mode 3 has the same shapes with more colour bits.
  if (mode == 7 && flat_alpha) return 1;
  return bc7_mode_info[mode].subsets == 3 ? three[level(prm)] : two[level(prm)];
}

int bc7_finalists(const Bc7Params &prm) {
  static const int n[5] = {1, 1, 1, 2, 2};
  return n[level(prm)];
}

int bc7_rotations(const Bc7Params &prm) {
  static const int n[5] = {1, 1, 2, 2, 2};
  return n[level(prm)];
}
