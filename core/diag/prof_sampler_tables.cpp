// The profiler's two count tables: fixed size, open addressing with at most 64 slots looked at,
// so counting never allocates and a full neighbourhood counts a loss instead of growing.
#include <cstring>

#include "core/diag/prof_sampler_int.h"

int prof_count_rip(ProfTables *t, u64 key) {
  if (!key) key = 1ull << 63;  // 0 marks an empty slot: an address 0 of no role keeps a key of its own
  u32 slot = (u32)((key * 0x9E3779B97F4A7C15ull) >> 48);
  for (int i = 0; i < PROF_PROBE; ++i, slot = (slot + 1) & (PROF_RIPS - 1)) {
    ProfRip &r = t->rips[slot];
    if (r.rip == 0) r.rip = key;
    if (r.rip == key) {
      ++r.n;
      return 1;
    }
  }
  ++t->dropped;
  return 0;
}

u64 prof_stack_hash(const u64 *rip, u32 depth) {
  u64 h = 0xCBF29CE484222325ull;
  for (u32 i = 0; i < depth; ++i) {
    h ^= rip[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

int prof_count_stack(ProfTables *t, const u64 *rip, u32 depth) {
  if (depth > PROF_DEPTH) depth = PROF_DEPTH;
  const u64 h = prof_stack_hash(rip, depth);
  const u64 stored = h | 1;
  u32 slot = (u32)(h >> 49);
  for (int i = 0; i < PROF_PROBE; ++i, slot = (slot + 1) & (PROF_STACKS - 1)) {
    ProfStack &s = t->stacks[slot];
    if (s.hash == 0) {
      s.hash = stored;
      s.depth = depth;
      memcpy(s.rip, rip, depth * sizeof *rip);
    }
    if (s.hash == stored && s.depth == depth && memcmp(s.rip, rip, depth * sizeof *rip) == 0) {
      ++s.n;
      return 1;
    }
  }
  ++t->stacks_dropped;
  return 0;
}
