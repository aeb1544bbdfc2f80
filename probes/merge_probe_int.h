// The merge probe's data: change patterns over a random base, from one xorshift64* generator, so
// that a run (and the fuzz seeds and benchmarks made the same way) is reproducible.
#pragma once

#include <cstring>

#include "platform/plat_types.h"

enum MergePat : int { PAT_NONE = 0, PAT_SPARSE, PAT_RUNS, PAT_VERTEX, PAT_ALL, PAT_PAGES, PAT_N };

inline const char *merge_pat_name(int p) {
  static const char *const names[PAT_N] = {"none changed", "sparse bytes", "runs", "vertex-like", "all", "whole pages"};
  return p >= 0 && p < PAT_N ? names[p] : "?";
}

struct MergeRng {
  u64 x = 0x9E3779B97F4A7C15ull;
  u64 next() {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return x * 0x2545F4914F6CDD1Dull;
  }
};

// base: one draw per byte; s: base changed by pattern pat; guest: base, with CPU changes (1 in
// 13 bytes) when cpu is set.
inline void merge_pat_make(MergeRng &rng, int pat, u64 n, int cpu, u8 *base, u8 *s, u8 *guest) {
  for (u64 j = 0; j < n; ++j) base[j] = (u8)rng.next();
  memcpy(s, base, n);
  for (u64 j = 0; j < n; ++j) {
    u64 r = rng.next();
    switch (pat) {
      case PAT_SPARSE:
        if (r % 97 == 0) s[j] ^= (u8)(r % 255 + 1);
        break;
      case PAT_RUNS:
        if (r % 300 == 0)
          for (u64 k = j; k < j + r % 200 + 1 && k < n; ++k) s[k] = (u8)~s[k];
        break;
      case PAT_VERTEX: s[j] = (u8)(r >> 8); break;
      case PAT_ALL: s[j] = (u8)~s[j]; break;
      case PAT_PAGES:
        if (((j >> 12) & 3) == 1) s[j] = (u8)~s[j];
        break;
      default: break;
    }
  }
  memcpy(guest, base, n);
  if (!cpu) return;
  for (u64 j = 0; j < n; ++j)
    if (rng.next() % 13 == 0) guest[j] = (u8)(guest[j] + rng.next() % 254 + 1);
}
