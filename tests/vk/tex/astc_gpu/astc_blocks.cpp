/*
 * Draws 64-bit random words in pairs, sorts them into block kinds by their low bits, and builds a
 * shuffled set of test blocks in three passes: accepted draws, built void extents, then raw draws
 * up to n. The generator state and the totals live in BlockMaker and carry over from one make call
 * to the next, while the quota of 48 per kind starts afresh.
 */
#include "tests/vk/tex/astc_gpu/astc_blocks.h"

#include <cstring>
#include <utility>

#include "gfx/qgx/tex/tex_astc.h"

const char *const kKindName[kKinds] = {"1p", "2p", "3p", "4p", "dual 1p", "dual 2p", "dual 3p"};

// The state must not be zero, as xorshift would then return zero for good.
u64 BlockMaker::next() {
  rng ^= rng << 13;
  rng ^= rng >> 7;
  rng ^= rng << 17;
  return rng;
}

int block_kind(u64 lo) {
  // Bit 10 is the dual-plane bit except in the block modes whose bits 0, 1, 7, 8 read 0x100,
  // where it belongs to the grid size.
  int dual = (lo >> 10) & 1;
  if ((lo & 0x183) == 0x100) dual = 0;
  const int parts = (int)((lo >> 11) & 3) + 1;
  if (dual && parts == 4) return -1;
  // Bit 10 set and bits 11-12 reading 1 give dual 1, parts 2: kind 5, "dual 2p".
  return 4 * dual + parts - 1;
}

std::vector<u8> BlockMaker::make(size_t n, int bw, int bh) {
  std::vector<u64> words;  // two per block
  words.reserve(2 * n);
  int here[kKinds] = {};
  u8 texels[12 * 12 * 4];
  for (int tries = 0; tries < 400000 && words.size() < 2 * n; tries++) {
    bool full = true;
    for (int k = 0; k < kKinds; k++) full = full && here[k] >= 48;
    if (full) break;
    const u64 lo = next(), hi = next();
    // These nine bits mark a void extent; the next pass makes those and counts them in voids.
    if ((lo & 0x1FF) == 0x1FC) continue;
    u8 b[16];
    memcpy(b, &lo, 8);
    memcpy(b + 8, &hi, 8);
    if (!astc_decode_block(b, bw, bh, tries & 1, texels)) continue;
    const int k = block_kind(lo);
    if (k < 0 || here[k] >= 48) continue;
    here[k]++;
    kinds[k]++;
    words.push_back(lo);
    words.push_back(hi);
  }
  for (int i = 0; i < 40 && words.size() < 2 * n; i++) {
    u64 lo = 0xDFC;
    u64 ext[4];
    for (int e = 0; e < 4; e += 2) {
      ext[e] = next() & 0xFFF;
      // The maximum is at least one above the minimum and at most 4095 + 4095 + 1 = 8191, which
      // still fits the 13-bit field.
      ext[e + 1] = ext[e] + (next() & 0xFFF) + 1;
    }
    switch (i % 5) {
    case 1: ext[0] = ext[1] = ext[2] = ext[3] = 0x1FFF; break;  // no extent
    case 2: std::swap(ext[0], ext[1]); break;                   // minimum above maximum
    default: break;
    }
    for (int e = 0; e < 4; e++) lo |= ext[e] << (12 + 13 * e);
    if (i % 5 == 3) lo |= 1ull << 9;                   // HDR colour
    if (i % 5 == 4) lo &= ~((1ull << 0) | (1ull << 1) | (1ull << 11));  // reserved bits cleared
    words.push_back(lo);
    words.push_back(next());
    voids++;
  }
  while (words.size() < 2 * n) {
    const u64 lo = next(), hi = next();
    u8 b[16];
    memcpy(b, &lo, 8);
    memcpy(b + 8, &hi, 8);
    if (!astc_decode_block(b, bw, bh, false, texels)) errors++;
    words.push_back(lo);
    words.push_back(hi);
  }
  // Shuffled, so that every kind also lands on the partial blocks at the edges.
  for (size_t i = n; i > 1; i--) {
    // The two words of a block move together, or its header would meet another block's data.
    const size_t j = next() % i;
    std::swap(words[2 * (i - 1)], words[2 * j]);
    std::swap(words[2 * (i - 1) + 1], words[2 * j + 1]);
  }
  std::vector<u8> out(16 * n);
  memcpy(out.data(), words.data(), out.size());
  return out;
}
