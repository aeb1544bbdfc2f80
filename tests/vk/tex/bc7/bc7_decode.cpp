/*
 * Decodes BC7 blocks of every mode with one table-driven routine. bc7_test_decode finds the mode,
 * takes the field widths from kModes and pulls the fields through a Reader in the order they are
 * stored, so the reads cannot be rearranged. It then widens the endpoints to 8 bits, interpolates
 * each texel and undoes the channel rotation. The image version decodes block by block and drops
 * the texels beyond the edges.
 */
#include "tests/vk/tex/bc7/bc7_decode.h"

#include <cstring>

#include "gfx/vk/tex/bc7/bc7_int.h"

namespace {

// Mode table: subsets, partition bits, rotation bits, index selection bits, colour bits, alpha
// bits, p-bits per endpoint, p-bits per subset, index bits, secondary index bits.
const int kModes[8][10] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};
// The row is the index width in bits, so only rows 2 to 4 are looked up.
const int kWeights[5][16] = {{0},
                             {0},
                             {0, 21, 43, 64},
                             {0, 9, 18, 27, 37, 46, 55, 64},
                             {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64}};

struct Reader {
  const u8 *b;
  int pos;
  // A width of 0 returns 0 and leaves pos alone, so fields that a mode lacks need no special case.
  int get(int n) {
    int v = 0;
    for (int i = 0; i < n; i++, pos++) v |= ((b[pos >> 3] >> (pos & 7)) & 1) << i;
    return v;
  }
};

int subset(int ns, int part, int t) {
  return ns == 2 ? bc7_part2[part][t] : ns == 3 ? bc7_part3[part][t] : 0;
}

// Each subset has one anchor texel, whose index is stored without its top bit.
bool is_anchor(int ns, int part, int t) {
  if (t == 0) return true;
  if (ns == 2) return t == bc7_anchor2[part];
  if (ns == 3) return t == bc7_anchor3[0][part] || t == bc7_anchor3[1][part];
  return false;
}

// A value of n bits (its p-bit already below it) widened to 8 bits.
int widen(int v, int n) { return (v << (8 - n)) | (v >> (2 * n - 8)); }

}  // namespace

// The mode is the number of zero bits below the lowest set bit: 0x50 is mode 4.
int bc7_test_mode(const u8 block[16]) {
  for (int m = 0; m < 8; m++)
    if (block[0] >> m & 1) return m;
  return 8;
}

void bc7_test_decode(const u8 block[16], u8 rgba[64]) {
  const int mode = bc7_test_mode(block);
  if (mode == 8) {
    memset(rgba, 0, 64);
    return;
  }
  const int *m = kModes[mode];
  const int ns = m[0], cb = m[4], ab = m[5], epb = m[6], spb = m[7], ib = m[8], ib2 = m[9];
  Reader r{block, mode + 1};
  const int part = r.get(m[1]), rot = r.get(m[2]), isb = r.get(m[3]);
  int e[3][2][4];
  for (int c = 0; c < 3; c++)
    for (int s = 0; s < ns; s++)
      for (int k = 0; k < 2; k++) e[s][k][c] = r.get(cb);
  // Alpha follows all the colour fields. Modes without alpha bits are opaque, and their 255 is
  // neither given a p-bit nor widened.
  for (int s = 0; s < ns; s++)
    for (int k = 0; k < 2; k++) e[s][k][3] = ab ? r.get(ab) : 255;
  int cn = cb, an = ab;
  if (epb || spb) {
    int p[3][2];
    if (epb)
      for (int s = 0; s < ns; s++)
        for (int k = 0; k < 2; k++) p[s][k] = r.get(1);
    // Here one bit serves both endpoints of a subset.
    if (spb)
      for (int s = 0; s < ns; s++) p[s][0] = p[s][1] = r.get(1);
    for (int s = 0; s < ns; s++)
      for (int k = 0; k < 2; k++)
        for (int c = 0; c < (ab ? 4 : 3); c++) e[s][k][c] = (e[s][k][c] << 1) | p[s][k];
    cn++;
    if (ab) an++;
  }
  for (int s = 0; s < ns; s++)
    for (int k = 0; k < 2; k++) {
      // The top bits are repeated below: mode 0 has 4 bits and a p-bit, so 19 becomes 152 | 4 =
      // 156.
      for (int c = 0; c < 3; c++) e[s][k][c] = widen(e[s][k][c], cn);
      if (ab) e[s][k][3] = widen(e[s][k][3], an);
    }
  int i1[16], i2[16] = {};
  // All primary indices come before the secondary ones. In mode 4 they take 31 and 47 bits, which
  // with the 50 before them fill the 128.
  for (int t = 0; t < 16; t++) i1[t] = r.get(ib - (is_anchor(ns, part, t) ? 1 : 0));
  if (ib2)
    for (int t = 0; t < 16; t++) i2[t] = r.get(ib2 - (t == 0 ? 1 : 0));
  for (int t = 0; t < 16; t++) {
    const int s = subset(ns, part, t);
    // Colour from the secondary indices when the selection bit is set; alpha from the
    // secondary ones when there are any and the selection bit is not set.
    const bool c2 = m[3] && isb, a2 = ib2 && !(m[3] && isb);
    const int wc = c2 ? kWeights[ib2][i2[t]] : kWeights[ib][i1[t]];
    const int wa = a2 ? kWeights[ib2][i2[t]] : kWeights[ib][i1[t]];
    u8 *o = &rgba[t * 4];
    for (int c = 0; c < 4; c++) {
      const int w = c < 3 ? wc : wa;
      o[c] = (u8)(((64 - w) * e[s][0][c] + w * e[s][1][c] + 32) >> 6);
    }
    // The swap comes after interpolation, since the weights belong to the channels as stored. A
    // rot of 1, 2 or 3 exchanges alpha with red, green or blue.
    if (rot) {
      const u8 x = o[3];
      o[3] = o[rot - 1];
      o[rot - 1] = x;
    }
  }
}

void bc7_test_decode_image(const u8 *blocks, int w, int h, u8 *rgba) {
  const int bx = (w + 3) / 4, by = (h + 3) / 4;
  u8 px[64];
  for (int y = 0; y < by; y++)
    for (int x = 0; x < bx; x++) {
      // Blocks are decoded whole into px, so that the copy can leave out texels outside the
      // picture.
      bc7_test_decode(blocks + 16 * (y * bx + x), px);
      for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++)
          if (x * 4 + i < w && y * 4 + j < h) memcpy(&rgba[4 * ((y * 4 + j) * w + x * 4 + i)], &px[4 * (j * 4 + i)], 4);
    }
}
