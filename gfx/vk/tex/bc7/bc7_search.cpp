// One block: every candidate of every allowed mode fitted roughly, each error weighted by its
// mode's weight; the few best fitted again more thoroughly, and the smallest error kept. Modes 0
// to 3 decode alpha as 255, so their error starts with alpha's distance from it.
#include <cmath>
#include <cstring>

#include "gfx/vk/tex/bc7/bc7_int.h"

namespace {

// Single-subset modes first: they are cheap and give the others an error to beat.
constexpr int kOrder[BC7_MODES] = {6, 5, 4, 1, 3, 7, 0, 2};
constexpr int kMaxFinalists = 4;

struct Entry {
  float err;
  Bc7Choice c;
  Bc7Block b;
};

// The best entries so far, smallest error first.
struct Top {
  Entry e[kMaxFinalists];
  int n = 0, cap = 1;
  float limit(void) const { return n < cap ? INFINITY : e[n - 1].err; }
  void add(float err, const Bc7Choice &c, const Bc7Block &b) {
    int at = n < cap ? n++ : n - 1;
    while (at > 0 && err < e[at - 1].err) {
      e[at] = e[at - 1];
      at--;
    }
    e[at] = Entry{err, c, b};
  }
};

float weight_of(const Bc7Params &prm, int mode) { return prm.mode_weight[mode] > 0 ? prm.mode_weight[mode] : 1.0f; }

}  // namespace

float bc7_encode(const Bc7Params &prm, const u8 rgba[64], u8 out[16]) {
  Bc7Work wk;
  wk.alpha_err = 0;
  wk.flat_alpha = true;
  for (int t = 0; t < 16; t++) {
    for (int c = 0; c < 4; c++) wk.px.c[c][t] = rgba[t * 4 + c];
    const float d = 255.0f - wk.px.c[3][t];
    wk.alpha_err += prm.weights[3] * d * d;
    wk.flat_alpha &= rgba[t * 4 + 3] == rgba[3];
  }
  memset(wk.have, 0, sizeof(wk.have));
  wk.have_rot = false;
  u32 mask = prm.mode_mask & 0xFF;
  if (!mask) mask = 0xFF;

  Top top;
  top.cap = bc7_finalists(prm);
  if (top.cap > kMaxFinalists) top.cap = kMaxFinalists;
  const Bc7Effort rough = bc7_effort_rough(prm), fine = bc7_effort_final(prm);
  Bc7Block b;
  Bc7Choice cand[64];
  for (int m : kOrder) {
    if (!(mask >> m & 1)) continue;
    const float mw = weight_of(prm, m);
    const int nc = bc7_candidates(prm, m, &wk, cand);
    for (int i = 0; i < nc; i++) {
      const float err = bc7_fit_choice(prm, wk, cand[i], rough, top.limit() / mw, &b) * mw;
      if (err < top.limit()) top.add(err, cand[i], b);
    }
    if (top.n && top.e[0].err == 0) break;
  }

  Entry best = top.e[0];
  for (int i = 0; i < top.n && best.err > 0; i++) {
    const float mw = weight_of(prm, top.e[i].c.mode);
    const float err = bc7_fit_choice(prm, wk, top.e[i].c, fine, best.err / mw, &b) * mw;
    if (err < best.err) best = Entry{err, top.e[i].c, b};
  }
  bc7_pack(best.b, out);
  return best.err;
}
