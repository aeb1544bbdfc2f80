// Merging of GPU write-backs with CPU writes made meanwhile. Both directions compare byte by byte
// against a base, the shadow's bytes as the GPU was given them: a byte that differs from the base
// was written by the side that holds it.
#pragma once

#include "platform/plat_types.h"

struct PoolRec;
struct LazyBase;

// What a merge-back saw: offsets (from the range's start) of the first byte the GPU changed (all
// ones when none) and after the last; bytes the GPU changed; bytes written to guest memory.
struct MergeStat {
  u64 lo, hi, gpu, copied;
};

// Longest range that gets a base copy.
constexpr u64 MERGE_BASE_MAX = 4ull << 20;

// A new heap copy (free()) of the shadow's bytes of guest range [lo, hi) of pool r; null when r
// has no shadow, the range is not inside its import range, is longer than MERGE_BASE_MAX, or
// memory runs out.
u8 *merge_base(PoolRec *r, u64 lo, u64 hi);
// Merges the CPU's bytes of guest range [a, b) into the shadow of r against n (at most 8) bases:
// bases[k] holds the bytes from guest address blo[k] on and covers [a, b). src, when not null,
// holds the CPU's bytes of [a, b); else guest memory is read, skipping read-trapped pages. Bytes
// taken from the CPU go into the shadow and into every base. Returns their number. The caller
// holds the shadow lock and flushes the shadow when the count is nonzero.
u64 merge_in(PoolRec *r, u64 a, u64 b, u8 *const *bases, const u64 *blo, int n, const u8 *src);
// Writes the GPU's changes of guest range [addr, addr+size) (shadow bytes s) into guest memory
// against base; with a lazy base, base is its buffer and the lazy base decides page by page.
// Returns the bytes written.
u64 merge_back(u64 addr, u64 size, const u8 *s, const u8 *base, LazyBase *lazy);
// The self-test entry: the run-wise (runs nonzero) or byte-wise merge-back without lazy base,
// with CPU wins cw; *gpu gets the bytes the GPU changed. Returns the bytes copied.
u64 vk_merge_back_probe(int runs, int cw, u64 addr, u64 size, const u8 *s, const u8 *base, u64 *gpu);
// The write-back census lines since the last call (WB_CENSUS on); then the census restarts.
void merge_census_log(void);
