// What --probe-astc is made of: its random blocks and their counters, the bit-exact cases, the
// BC7 and BC1 cases and the timing. Each case returns 0 when it passed, 1 after its FAIL line.
#pragma once

#include <vector>

#include "platform/plat_types.h"

namespace astc_probe {

// The block kinds counted: 1 to 4 partitions, and 1 to 3 with two weight planes.
constexpr int kKinds = 7;
extern const char *const kKindNames[kKinds];
// The kind of a block from its first word: 4 x dual plane + partitions - 1; -1 for a dual-plane
// block of four partitions, which is not counted.
int block_kind(u64 first_word);

// Counters over the run (the summary line prints them).
extern u64 g_bucket[kKinds], g_blocks, g_texels, g_void, g_err;
// The generator all cases draw from, in order.
extern u64 g_rng;
u64 rnd(void);

// n blocks of a bw x bh footprint into blk: valid blocks of every kind (at most 48 of a kind),
// then up to 40 void-extent blocks of the five forms, then raw random blocks.
void make_blocks(u8 *blk, u64 n, int bw, int bh);
// A void-extent block of form 0..4 (0 with random extents, 1 without extent, 2 with the S extent
// swapped, 3 with the HDR bit, 4 with bits 0, 1 and 11 cleared) and a random colour.
void void_block(int form, u8 out[16]);

// Level 0 of a case of cols x rows blocks: never a multiple of the footprint.
u32 level0_width(int bw, u32 cols);
u32 level0_height(int bh, u32 rows);

// The cases.
int test_case(int bw, int bh, bool srgb, u32 cols, u32 rows);
enum BcKind : int { BC_BC7, BC_BC1, BC_BC7_ALPHA0 };
int bc7_case(const char *name, int bw, int bh, u32 cols, u32 rows, BcKind kind);
void timing(int bw, int bh);

}  // namespace astc_probe
