// Tables built once before any block is encoded and only read afterwards: the texels of every
// partition's subsets (as masks and as bits), the nearest stored value of every 8-bit value and
// the widened value of every stored one, and the best encoding of one 8-bit value by a pair of
// endpoints and one index (for subsets of a single colour).
#include <mutex>

#include "gfx/vk/tex/bc7/bc7_int.h"

namespace {

// The endpoint formats the modes use: bits per value, p-bit present, index bits.
struct SolidKey {
  u8 bits, pbit, ibits;
};
constexpr SolidKey kSolidKeys[] = {
    {4, 1, 3},  // mode 0
    {6, 1, 3},  // mode 1
    {5, 0, 2},  // mode 2, mode 4 colour with 2-bit indices
    {7, 1, 2},  // mode 3
    {5, 0, 3},  // mode 4 colour with 3-bit indices
    {6, 0, 3},  // mode 4 alpha with 3-bit indices
    {6, 0, 2},  // mode 4 alpha with 2-bit indices
    {7, 0, 2},  // mode 5 colour
    {8, 0, 2},  // mode 5 alpha
    {7, 1, 4},  // mode 6
    {5, 1, 2},  // mode 7
};
constexpr int kKeys = sizeof(kSolidKeys) / sizeof(kSolidKeys[0]);

constexpr int entries_of(const SolidKey &k) { return (k.pbit ? 4 : 1) * (1 << k.ibits) * 256; }
constexpr int total_entries(void) {
  int n = 0;
  for (const SolidKey &k : kSolidKeys) n += entries_of(k);
  return n;
}

Bc7Solid g_solid[total_entries()];
int g_solid_at[kKeys];
Bc7Mask g_masks1;
Bc7Mask g_masks2[64][2];
Bc7Mask g_masks3[64][3];
u16 g_bits2[64][2];
u16 g_bits3[64][3];
u8 g_quant[9][2][2][256];  // [bits][has p-bit][p][target]
u8 g_widen[9][2][2][256];  // [bits][has p-bit][p][stored value]
std::once_flag g_once;

int key_of(const Bc7Fmt &f) {
  for (int k = 0; k < kKeys; k++)
    if (kSolidKeys[k].bits == f.bits && kSolidKeys[k].pbit == (f.pbit != BC7_PB_NONE) &&
        kSolidKeys[k].ibits == f.ibits)
      return k;
  return -1;
}

void build_masks(Bc7Mask *masks, int subsets, int part) {
  for (int s = 0; s < subsets; s++) {
    masks[s].n = 0;
    for (int t = 0; t < 16; t++) {
      const bool in = bc7_subset_of(subsets, part, t) == s;
      masks[s].on[t] = in ? 1.0f : 0.0f;
      masks[s].n += in;
    }
  }
}

void build_quant(void) {
  for (int bits = 4; bits <= 8; bits++)
    for (int hp = 0; hp < 2; hp++) {
      if (hp && bits == 8) continue;
      const Bc7Fmt f{(u8)bits, (u8)(hp ? BC7_PB_UNIQUE : BC7_PB_NONE), 2};
      for (int p = 0; p < 2; p++)
        for (int q = 0; q < (1 << bits); q++) g_widen[bits][hp][p][q] = (u8)bc7_widen(f, q, p);
      for (int p = 0; p < 2; p++)
        for (int v = 0; v < 256; v++) {
          int best = 0, best_d = 1 << 30;
          for (int q = 0; q < (1 << bits); q++) {
            const int d = bc7_widen(f, q, p) - v;
            if (d * d < best_d) best_d = d * d, best = q;
          }
          g_quant[bits][hp][p][v] = (u8)best;
        }
    }
}

// For each 8-bit value the pair whose interpolation at weight w comes nearest; exact hits first,
// then the nearest value reached (the lower one on a tie).
void build_solid_one(const SolidKey &k, int p0, int p1, int w, Bc7Solid *out) {
  const Bc7Fmt f{k.bits, (u8)(k.pbit ? BC7_PB_UNIQUE : BC7_PB_NONE), k.ibits};
  bool hit[256] = {};
  Bc7Solid at[256] = {};
  const int n = 1 << k.bits;
  for (int q0 = 0; q0 < n; q0++) {
    const int e0 = bc7_widen(f, q0, p0);
    for (int q1 = 0; q1 < n; q1++) {
      const int u = ((64 - w) * e0 + w * bc7_widen(f, q1, p1) + 32) >> 6;
      if (!hit[u]) hit[u] = true, at[u] = Bc7Solid{(u8)q0, (u8)q1, 0};
    }
  }
  for (int v = 0; v < 256; v++) {
    for (int d = 0; d < 256; d++) {
      if (v - d >= 0 && hit[v - d]) {
        out[v] = Bc7Solid{at[v - d].q0, at[v - d].q1, (u16)(d * d)};
        break;
      }
      if (v + d < 256 && hit[v + d]) {
        out[v] = Bc7Solid{at[v + d].q0, at[v + d].q1, (u16)(d * d)};
        break;
      }
    }
  }
}

void build_all(void) {
  build_masks(&g_masks1, 1, 0);
  for (int p = 0; p < 64; p++) {
    build_masks(g_masks2[p], 2, p);
    build_masks(g_masks3[p], 3, p);
  }
  for (int p = 0; p < 64; p++)
    for (int t = 0; t < 16; t++) {
      g_bits2[p][bc7_part2[p][t]] |= (u16)(1u << t);
      g_bits3[p][bc7_part3[p][t]] |= (u16)(1u << t);
    }
  build_quant();
  int at = 0;
  for (int k = 0; k < kKeys; k++) {
    const SolidKey &key = kSolidKeys[k];
    g_solid_at[k] = at;
    const int combos = key.pbit ? 4 : 1, levels = 1 << key.ibits;
    for (int c = 0; c < combos; c++)
      for (int i = 0; i < levels; i++) {
        build_solid_one(key, c >> 1, c & 1, bc7_weights[key.ibits][i], &g_solid[at]);
        at += 256;
      }
  }
}

}  // namespace

void bc7_tables_build(void) { std::call_once(g_once, build_all); }

const Bc7Mask &bc7_mask(int subsets, int part, int s) {
  if (subsets == 2) return g_masks2[part][s];
  if (subsets == 3) return g_masks3[part][s];
  return g_masks1;
}

u16 bc7_part_bits(int subsets, int part, int s) {
  if (subsets == 2) return g_bits2[part][s];
  if (subsets == 3) return g_bits3[part][s];
  return 0xFFFF;
}

const u8 *bc7_quantize_lut(const Bc7Fmt &f, int p) { return g_quant[f.bits][f.pbit != BC7_PB_NONE][f.pbit ? p : 0]; }

const u8 *bc7_widen_lut(const Bc7Fmt &f, int p) { return g_widen[f.bits][f.pbit != BC7_PB_NONE][f.pbit ? p : 0]; }

const Bc7Solid &bc7_solid(const Bc7Fmt &f, int p0, int p1, int i, int v) {
  static const Bc7Solid none{0, 0, 0xFFFF};
  const int k = key_of(f);
  if (k < 0) return none;
  const int combo = kSolidKeys[k].pbit ? p0 * 2 + p1 : 0;
  return g_solid[g_solid_at[k] + (combo * (1 << f.ibits) + i) * 256 + v];
}
