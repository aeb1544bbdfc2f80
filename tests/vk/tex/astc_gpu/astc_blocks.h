// Random ASTC blocks of every kind the decoders meet: valid blocks (one to four partitions,
// single and dual plane, found by drawing random bits and keeping what the CPU decoder accepts),
// void-extent blocks in five forms, and raw random blocks (mostly invalid).
#pragma once

#include <vector>

#include "platform/plat_types.h"

// Valid block kinds: 4 x dual + partitions - 1 (a dual-plane block has at most three).
constexpr int kKinds = 7;
extern const char *const kKindName[kKinds];

struct BlockMaker {
  u64 rng = 0x2545F4914F6CDD1Dull;  // xorshift (13, 7, 17)
  u64 kinds[kKinds] = {};           // valid blocks made, by kind
  u64 voids = 0;                    // void-extent blocks made
  u64 errors = 0;                   // random blocks that the CPU decoder rejects

  u64 next();
  // n blocks for a bw x bh footprint, 16 bytes each, in a random order: up to 48 valid blocks of
  // each kind (found within 400000 draws), up to 40 void extents (normal, no extent, swapped
  // extent, HDR, reserved bits cleared, in turn), the rest raw random.
  std::vector<u8> make(size_t n, int bw, int bh);
};

// The kind of a block's first word, -1 for a dual-plane four-partition one.
int block_kind(u64 lo);
