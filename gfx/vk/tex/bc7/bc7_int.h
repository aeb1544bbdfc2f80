// Internals of the BC7 block encoder shared by its files, and the hooks its tests use.
//
// A block is searched in two rounds. First every mode offers candidates (its partitions or
// rotations with the lowest estimates), each fitted roughly: the ends of its subsets' principal
// axes, quantised. Then the few best are fitted again thoroughly: least squares on the chosen
// indices with every p-bit pair, and a search of the stored values near the result. The encoding
// with the smallest weighted squared error over RGBA wins. Errors are always measured on the
// colours a decoder produces from the stored bits.
#pragma once

#include "platform/plat_types.h"

// ---- The format ----

constexpr int BC7_MODES = 8;

// What a mode stores, as the format's mode table gives it.
struct Bc7ModeInfo {
  u8 subsets;     // 1 to 3
  u8 part_bits;   // partition number bits
  u8 rot_bits;    // channel rotation bits
  u8 isb_bits;    // index selection bit
  u8 color_bits;  // bits per colour channel of an endpoint, p-bit not counted
  u8 alpha_bits;  // bits per alpha value of an endpoint (0: alpha is 255)
  u8 epb;         // one p-bit per endpoint
  u8 spb;         // one p-bit per subset, shared by its two endpoints
  u8 ib;          // primary index bits
  u8 ib2;         // secondary index bits (0: none)
};
extern const Bc7ModeInfo bc7_mode_info[BC7_MODES];

// Interpolation weights (out of 64) of 2-, 3- and 4-bit indices: bc7_weights[bits][i].
extern const u8 bc7_weights[5][16];

// The format's partition tables: subset of each texel (x + 4 y), and the anchor texel of the
// second (and third) subset.
extern const u8 bc7_part2[64][16];
extern const u8 bc7_part3[64][16];
extern const u8 bc7_anchor2[64];
extern const u8 bc7_anchor3[2][64];

// Subset of texel t in partition part of a block with subsets subsets (1, 2 or 3).
int bc7_subset_of(int subsets, int part, int t);
// Anchor texel of subset s (0 for the first subset).
int bc7_anchor_of(int subsets, int part, int s);

// An endpoint channel value of n bits (4 to 8) widened to 8 bits by repeating its top bits.
inline int bc7_expand(int v, int n) {
  const int x = v << (8 - n);
  return x | (x >> n);
}

// One encoding of a block before it is packed. Endpoint values are stored values (without
// their p-bit), in the block's channel order (after its rotation); p holds the p-bits (both of a
// subset equal when they are shared). Indices need not respect the anchors: packing swaps a
// subset's endpoints where an anchor index has its top bit set.
struct Bc7Block {
  u8 mode, part, rot, isb;
  u8 q[3][2][4];  // [subset][endpoint][channel]
  u8 p[3][2];
  u8 idx[16];   // primary indices
  u8 idx2[16];  // secondary indices (modes 4 and 5)
};

// Writes the 16 bytes of an encoding.
void bc7_pack(const Bc7Block &b, u8 out[16]);

// ---- Tables built once by bc7_tables_build ----

// How one set of endpoint values is stored: bits per value, p-bits and index bits.
enum Bc7Pbit : u8 { BC7_PB_NONE, BC7_PB_SHARED, BC7_PB_UNIQUE };
struct Bc7Fmt {
  u8 bits;   // 4 to 8
  u8 pbit;   // Bc7Pbit
  u8 ibits;  // 2 to 4
};

// The stored value (with p-bit p, ignored without p-bits) whose widened value is nearest to each
// 8-bit target: bc7_quantize_lut(f, p)[v].
const u8 *bc7_quantize_lut(const Bc7Fmt &f, int p);
// The widened 8-bit value of each stored value: bc7_widen_lut(f, p)[q].
const u8 *bc7_widen_lut(const Bc7Fmt &f, int p);
// The widened 8-bit value of a stored value q with p-bit p.
inline int bc7_widen(const Bc7Fmt &f, int q, int p) {
  return f.pbit ? bc7_expand((q << 1) | p, f.bits + 1) : bc7_expand(q, f.bits);
}

// Best encoding of one 8-bit value by a pair of stored values and index i of format f with
// p-bits p0, p1: the pair and the squared difference.
struct Bc7Solid {
  u8 q0, q1;
  u16 err;
};
const Bc7Solid &bc7_solid(const Bc7Fmt &f, int p0, int p1, int i, int v);

// Texels of subset s of a partition as bits (bit t: texel t).
u16 bc7_part_bits(int subsets, int part, int s);

// Builds every table above; idempotent. bc7enc_c_init calls it.
void bc7_tables_build(void);

// ---- Search parameters ----

struct Bc7Params {
  u32 mode_mask;          // bit m: mode m may be used
  int max_partitions;     // partitions looked at by the partitioned modes (at most 64)
  float weights[4];       // weight of each channel's squared error
  int effort;             // 0 (fastest) to 4 (most thorough)
  bool least_squares;     // refine endpoints by least squares on the chosen indices
  bool estimate_parts;    // rank partitions by an estimate and fit only the best few
  float mode_weight[8];   // each mode's error is multiplied by its weight when modes compete
};

// The parameters every block of bc7enc_c_block uses (set by bc7enc_c_init).
const Bc7Params &bc7_params(void);

// Encodes one block with the given parameters; the squared error it achieved (weighted).
// Test hook as well: a mask of one mode forces that mode.
float bc7_encode(const Bc7Params &prm, const u8 rgba[64], u8 out[16]);

// ---- Fitting (shared by the modes) ----

// Texels of a block as floats, one row of 16 per channel, channels in the block's stored order
// (rotation applied).
struct Bc7Px {
  alignas(16) float c[4][16];
};

// Texels that take part in a fit: 1 or 0 per texel, and their number.
struct Bc7Mask {
  alignas(16) float on[16];
  int n;
};
// The texels of subset s of a partition (built by bc7_tables_build).
const Bc7Mask &bc7_mask(int subsets, int part, int s);

// The sum of 16 values in a fixed order that adds four at a time.
inline float bc7_sum16(const float v[16]) {
  float a[4];
  for (int j = 0; j < 4; j++) a[j] = (v[j] + v[j + 4]) + (v[j + 8] + v[j + 12]);
  return (a[0] + a[1]) + (a[2] + a[3]);
}

// One subset's fit: stored endpoint values, p-bits and the subset's squared error (weighted);
// indices go to the caller's idx array at the subset's texels.
struct Bc7Fit {
  u8 q0[4], q1[4];
  u8 p0, p1;
  float err;
};

// How hard a fit tries.
struct Bc7Effort {
  int ls_iters;     // least-squares rounds
  int pbit_all;     // try every p-bit combination (else only the one nearest the endpoints)
  int step_passes;  // passes of the search of stored values near the fit
};

// Channels [c0, c0 + ch) take part in a fit: RGBA (0, 4), RGB (0, 3) or the separate alpha of
// modes 4 and 5 (3, 1).
// Fits those channels of the texels of mask with format f.
void bc7_fit(const Bc7Px &px, const Bc7Mask &mask, int c0, int ch, const Bc7Fmt &f, const float w[4],
             const Bc7Effort &e, Bc7Fit *out, u8 idx[16]);
// Error over the texels of mask against widened endpoints e0, e1, and every texel's nearest index
// (idx is written for all 16 texels).
float bc7_eval(const Bc7Px &px, const Bc7Mask &mask, int c0, int ch, const int e0[4], const int e1[4],
               int ibits, const float w[4], u8 idx[16]);

// Cheap estimates of how well each of the first count partitions of a subset count suits the
// block, over channels [0, ch), unweighted: off[p], the squared distance of the texels from their
// subset's principal line, and along[p], the spread along those lines (the texel count times the
// variance along the axis). A mode with L index levels estimates off + along / (L - 1)^2.
void bc7_estimate(const Bc7Px &px, int subsets, int count, int ch, float *off, float *along);

// Estimated error of each rotation of modes 4 and 5 (0: none, r: alpha exchanged with channel
// r - 1): the three colour channels' distance from their principal line and the spread of
// everything over 3 steps, from the block's covariance.
void bc7_estimate_rotations(const Bc7Px &px, float score[4]);

// ---- Effort ----

// The fit of candidates that compete (rough) and of the few best (final).
Bc7Effort bc7_effort_rough(const Bc7Params &prm);
Bc7Effort bc7_effort_final(const Bc7Params &prm);
// Partitions a partitioned mode fits roughly after ranking them by their estimates.
int bc7_parts_to_fit(const Bc7Params &prm, int mode, bool flat_alpha);
// Rough candidates that are fitted again with the final effort.
int bc7_finalists(const Bc7Params &prm);
// Rotations of modes 4 and 5 fitted, those with the lowest estimates.
int bc7_rotations(const Bc7Params &prm);

// ---- The modes ----

// What a candidate fixes beyond its mode.
struct Bc7Choice {
  u8 mode, part, rot, isb;
};

// Per block: its texels, alpha's distance from 255 (the alpha of modes 0 to 3), whether alpha is
// the same everywhere, and the partition estimates made when a mode first asks for them.
struct Bc7Work {
  Bc7Px px;
  float alpha_err;
  bool flat_alpha;
  bool have[2][2];  // [subsets - 2][channels - 3]
  float off[2][2][64], along[2][2][64];
  bool have_rot;
  int rot_order[4];  // rotations by their estimates, best first
};

// Fits one candidate; its error (weighted, the mode's weight not applied) or infinity once it
// reaches limit.
float bc7_fit_choice(const Bc7Params &prm, const Bc7Work &wk, const Bc7Choice &c, const Bc7Effort &e,
                     float limit, Bc7Block *b);
// The candidates a mode offers for a block, best guesses first; their number.
int bc7_candidates(const Bc7Params &prm, int mode, Bc7Work *wk, Bc7Choice *out);
