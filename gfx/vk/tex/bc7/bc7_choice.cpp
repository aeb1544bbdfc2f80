// Fitting one candidate: a mode with its partition, or with its rotation and index selection.
#include <cmath>
#include <cstring>

#include "gfx/vk/tex/bc7/bc7_int.h"

namespace {

// Formats of the colour and the alpha part of modes 4 and 5.
void formats45(int mode, int isb, Bc7Fmt *col, Bc7Fmt *alp) {
  if (mode == 5) {
    *col = Bc7Fmt{7, BC7_PB_NONE, 2};
    *alp = Bc7Fmt{8, BC7_PB_NONE, 2};
  } else {
    *col = Bc7Fmt{5, BC7_PB_NONE, (u8)(isb ? 3 : 2)};
    *alp = Bc7Fmt{6, BC7_PB_NONE, (u8)(isb ? 2 : 3)};
  }
}

// The texels and weights as the block stores them: rotation r exchanges alpha with channel r - 1.
void rotate(const Bc7Px &px, const float w[4], int rot, Bc7Px *out, float wr[4]) {
  *out = px;
  memcpy(wr, w, 4 * sizeof(float));
  if (rot == 0) return;
  const int c = rot - 1;
  memcpy(out->c[c], px.c[3], sizeof(px.c[3]));
  memcpy(out->c[3], px.c[c], sizeof(px.c[c]));
  wr[c] = w[3];
  wr[3] = w[c];
}

// Modes 4 and 5: colour and alpha have endpoints and indices of their own.
float fit45(const Bc7Params &prm, const Bc7Work &wk, const Bc7Choice &c, const Bc7Effort &e, float limit,
            Bc7Block *b) {
  Bc7Px r;
  float w[4];
  rotate(wk.px, prm.weights, c.rot, &r, w);
  Bc7Fmt fc, fa;
  formats45(c.mode, c.isb, &fc, &fa);
  const Bc7Mask &all = bc7_mask(1, 0, 0);
  Bc7Fit col, alp;
  u8 ic[16], ia[16];
  bc7_fit(r, all, 0, 3, fc, w, e, &col, ic);
  if (!(col.err < limit)) return INFINITY;
  bc7_fit(r, all, 3, 1, fa, w, e, &alp, ia);
  const float err = col.err + alp.err;
  if (!(err < limit)) return INFINITY;
  for (int k = 0; k < 3; k++) {
    b->q[0][0][k] = col.q0[k];
    b->q[0][1][k] = col.q1[k];
  }
  b->q[0][0][3] = alp.q0[3];
  b->q[0][1][3] = alp.q1[3];
  // Mode 4 with the selection bit set takes colour from the secondary (3-bit) indices.
  const bool swap = c.mode == 4 && c.isb;
  memcpy(swap ? b->idx2 : b->idx, ic, 16);
  memcpy(swap ? b->idx : b->idx2, ia, 16);
  return err;
}

// The other modes: each subset's colour (with alpha in modes 6 and 7) on one set of indices.
float fit_subsets(const Bc7Params &prm, const Bc7Work &wk, const Bc7Choice &c, const Bc7Effort &e, float limit,
                  Bc7Block *b) {
  const Bc7ModeInfo &mi = bc7_mode_info[c.mode];
  const int ch = mi.alpha_bits ? 4 : 3;
  const Bc7Fmt f{mi.color_bits, (u8)(mi.epb ? BC7_PB_UNIQUE : mi.spb ? BC7_PB_SHARED : BC7_PB_NONE), mi.ib};
  float err = ch == 3 ? wk.alpha_err : 0.0f;
  if (!(err < limit)) return INFINITY;
  for (int s = 0; s < mi.subsets; s++) {
    Bc7Fit fit;
    bc7_fit(wk.px, bc7_mask(mi.subsets, c.part, s), 0, ch, f, prm.weights, e, &fit, b->idx);
    err += fit.err;
    if (!(err < limit)) return INFINITY;
    memcpy(b->q[s][0], fit.q0, 4);
    memcpy(b->q[s][1], fit.q1, 4);
    b->p[s][0] = fit.p0;
    b->p[s][1] = fit.p1;
  }
  return err;
}

}  // namespace

float bc7_fit_choice(const Bc7Params &prm, const Bc7Work &wk, const Bc7Choice &c, const Bc7Effort &e,
                     float limit, Bc7Block *b) {
  memset(b, 0, sizeof(*b));
  b->mode = c.mode;
  b->part = c.part;
  b->rot = c.rot;
  b->isb = c.isb;
  if (c.mode == 4 || c.mode == 5) return fit45(prm, wk, c, e, limit, b);
  return fit_subsets(prm, wk, c, e, limit, b);
}
