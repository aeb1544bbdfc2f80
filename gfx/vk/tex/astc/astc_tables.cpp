// The decoder shader's unquantisation table. Values follow the ASTC format description: plain
// bit ranges replicate their bits; trit and quint ranges scramble the low bit and unfold the
// digit with the range's multiplier, so that the values come out evenly spread.
#include "gfx/vk/tex/astc/astc_tables.h"

#include <cstring>

namespace {

// One integer-sequence range: trits or quints above `bits` low bits.
struct Range {
  u8 trits, quints, bits;
  u16 levels;
};

// Weights use the first 12; colours ranges 4 to 19 (range 20, 256 levels, is the value itself).
constexpr Range kRanges[20] = {
    {0, 0, 1, 2},  {1, 0, 0, 3},  {0, 0, 2, 4},  {0, 1, 0, 5},  {1, 0, 1, 6},  {0, 0, 3, 8},  {0, 1, 1, 10},
    {1, 0, 2, 12}, {0, 0, 4, 16}, {0, 1, 2, 20}, {1, 0, 3, 24}, {0, 0, 5, 32}, {0, 1, 3, 40}, {1, 0, 4, 48},
    {0, 0, 6, 64}, {0, 1, 4, 80}, {1, 0, 5, 96}, {0, 0, 7, 128}, {0, 1, 5, 160}, {1, 0, 6, 192},
};

// The 0..255 colour value of code v in range g.
u8 colour_value(const Range &g, int v) {
  const int n = g.bits;
  if (!g.trits && !g.quints) {
    int x = v << (8 - n);
    for (int s = n; s < 8; s += n) x |= x >> n;
    return (u8)(x & 255);
  }
  const int m = v & ((1 << n) - 1), d = v >> n, h = m >> 1;
  const int a = (m & 1) ? 0x1FF : 0;
  int b = 0, c = 0;
  if (g.trits) {
    static constexpr int kC[7] = {0, 204, 93, 44, 22, 11, 5};
    c = kC[n];
    if (n == 2) b = h * 0x116;
    else if (n == 3) b = h * 0x85;
    else if (n == 4) b = (h << 6) | h;
    else if (n == 5) b = (h << 5) | (h >> 2);
    else if (n == 6) b = (h << 4) | (h >> 4);
  } else {
    static constexpr int kC[6] = {0, 113, 54, 26, 13, 6};
    c = kC[n];
    if (n == 2) b = h * 0x10C;
    else if (n == 3) b = (h << 7) | (h << 1) | (h >> 1);
    else if (n == 4) b = (h << 6) | (h >> 1);
    else if (n == 5) b = (h << 5) | (h >> 3);
  }
  const int t = (d * c + b) ^ a;
  return (u8)((a & 0x80) | (t >> 2));
}

// The 0..64 weight of code v in range g (values above 32 move up by one so that 64 is reached).
u8 weight_value(const Range &g, int v) {
  const int n = g.bits;
  int out;
  if (!g.trits && !g.quints) {
    int x = v << (6 - n);
    for (int s = n; s < 6; s += n) x |= x >> n;
    out = x & 63;
  } else if (n == 0) {
    static constexpr u8 kTrit[3] = {0, 32, 63}, kQuint[5] = {0, 16, 32, 47, 63};
    out = g.trits ? kTrit[v] : kQuint[v];
  } else {
    const int m = v & ((1 << n) - 1), d = v >> n, h = m >> 1;
    const int a = (m & 1) ? 0x7F : 0;
    int b = 0, c;
    if (g.trits) {
      c = n == 1 ? 50 : n == 2 ? 23 : 11;
      if (n == 2) b = h * 0x45;
      else if (n == 3) b = (h << 5) | h;
    } else {
      c = n == 1 ? 28 : 13;
      if (n == 2) b = h * 0x42;
    }
    const int t = (d * c + b) ^ a;
    out = (a & 0x20) | (t >> 2);
  }
  return (u8)(out > 32 ? out + 1 : out);
}

void put32(u8 *at, u32 v) {
  for (int i = 0; i < 4; i++) at[i] = (u8)(v >> (8 * i));
}

}  // namespace

void astc_fill_tables(u8 out[1192]) {
  memset(out, 0, ASTC_TABLE_BYTES);
  u32 at = ASTC_TABLE_WEIGHTS;
  for (int r = 0; r < 12; r++) {
    put32(out + 4 * r, at);
    for (int v = 0; v < kRanges[r].levels; v++) out[at++] = weight_value(kRanges[r], v);
  }
  at = ASTC_TABLE_COLOURS;
  for (int r = 4; r < 20; r++) {
    put32(out + 4 * (12 + r - 4), at);
    for (int v = 0; v < kRanges[r].levels; v++) out[at++] = colour_value(kRanges[r], v);
  }
}
