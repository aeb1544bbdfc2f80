// Writing an encoding into the 128 bits of a block: the anchors' top index bits made zero by
// exchanging a subset's endpoints where needed, then the fields in the format's order.
#include <cstring>

#include "gfx/vk/tex/bc7/bc7_int.h"

namespace {

struct Bits {
  u8 *out;
  int pos;
  void put(u32 v, int n) {
    for (int i = 0; i < n; i++, pos++)
      if (v >> i & 1) out[pos >> 3] |= (u8)(1u << (pos & 7));
  }
};

void swap_ends(Bc7Block *b, int s, int c0, int c1, bool pbits) {
  for (int c = c0; c < c1; c++) {
    const u8 t = b->q[s][0][c];
    b->q[s][0][c] = b->q[s][1][c];
    b->q[s][1][c] = t;
  }
  if (pbits) {
    const u8 t = b->p[s][0];
    b->p[s][0] = b->p[s][1];
    b->p[s][1] = t;
  }
}

// An index set's anchors must have their top bit clear: reversing a subset's indices and
// exchanging the endpoints they interpolate decodes to the same colours.
void fix_anchors(Bc7Block *b) {
  const Bc7ModeInfo &mi = bc7_mode_info[b->mode];
  if (!mi.ib2) {
    const int top = 1 << (mi.ib - 1), last = (1 << mi.ib) - 1;
    for (int s = 0; s < mi.subsets; s++) {
      if (!(b->idx[bc7_anchor_of(mi.subsets, b->part, s)] & top)) continue;
      swap_ends(b, s, 0, 4, true);
      for (int t = 0; t < 16; t++)
        if (bc7_subset_of(mi.subsets, b->part, t) == s) b->idx[t] = (u8)(last - b->idx[t]);
    }
    return;
  }
  // Modes 4 and 5: the primary indices drive colour unless mode 4's selection bit is set.
  const bool primary_colour = !(b->mode == 4 && b->isb);
  u8 *sets[2] = {b->idx, b->idx2};
  const int bits[2] = {mi.ib, mi.ib2};
  for (int k = 0; k < 2; k++) {
    if (!(sets[k][0] >> (bits[k] - 1))) continue;
    const bool colour = (k == 0) == primary_colour;
    swap_ends(b, 0, colour ? 0 : 3, colour ? 3 : 4, false);
    for (int t = 0; t < 16; t++) sets[k][t] = (u8)((1 << bits[k]) - 1 - sets[k][t]);
  }
}

}  // namespace

void bc7_pack(const Bc7Block &in, u8 out[16]) {
  Bc7Block b = in;
  fix_anchors(&b);
  const Bc7ModeInfo &mi = bc7_mode_info[b.mode];
  const int ns = mi.subsets;
  memset(out, 0, 16);
  Bits w{out, 0};
  w.put(1u << b.mode, b.mode + 1);
  w.put(b.part, mi.part_bits);
  w.put(b.rot, mi.rot_bits);
  w.put(b.isb, mi.isb_bits);
  for (int c = 0; c < 3; c++)
    for (int s = 0; s < ns; s++)
      for (int e = 0; e < 2; e++) w.put(b.q[s][e][c], mi.color_bits);
  if (mi.alpha_bits)
    for (int s = 0; s < ns; s++)
      for (int e = 0; e < 2; e++) w.put(b.q[s][e][3], mi.alpha_bits);
  if (mi.epb)
    for (int s = 0; s < ns; s++)
      for (int e = 0; e < 2; e++) w.put(b.p[s][e], 1);
  if (mi.spb)
    for (int s = 0; s < ns; s++) w.put(b.p[s][0], 1);
  for (int t = 0; t < 16; t++) {
    const bool anchor = t == bc7_anchor_of(ns, b.part, bc7_subset_of(ns, b.part, t));
    w.put(b.idx[t], mi.ib - (anchor ? 1 : 0));
  }
  if (mi.ib2)
    for (int t = 0; t < 16; t++) w.put(b.idx2[t], mi.ib2 - (t == 0 ? 1 : 0));
}
