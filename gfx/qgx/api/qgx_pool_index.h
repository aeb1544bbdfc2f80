// An index from storage ranges to their owners: the memory pools of the front end, and the
// records of the Vulkan memory code, which fills the fields the front end leaves at their defaults.
//
// Entries are sorted by `lo` (equal `lo` in insertion order); maxhi[i] is the largest `hi` among
// entries 0..i, so a lookup is a binary search plus a backward walk that stops as soon as no
// earlier entry can reach far enough. The index does no locking of its own.
#pragma once

#include "platform/plat_types.h"

struct pidx_ent {
  u64 lo, hi;       // the storage range [lo, hi)
  u64 base;         // the front end: lo
  void *buf;        // the front end: null
  u64 gpu;          // the front end: lo
  const void *key;  // the owner (the front end: its pool_t record)
  i32 res;          // the front end: 0
};

struct pidx {
  pidx_ent *e;  // n entries used of cap
  u64 *maxhi;   // maxhi[i] = the largest hi among e[0..i]
  i32 n, cap;   // cap: 0, then 64, then doubling
};

// Inserts ent after the last entry whose lo <= ent.lo and brings maxhi up to date. Returns 0 when
// the arrays cannot grow (the index is then unchanged).
int pidx_insert(pidx *ix, const pidx_ent &ent);
// Removes the first entry of key; returns 1 when there was one.
int pidx_remove(pidx *ix, const void *key);
// The entry with the largest lo whose range holds [addr, addr + len), or null; null as well when
// addr + len wraps around.
const pidx_ent *pidx_find(const pidx *ix, u64 addr, u64 len);
// Frees the arrays and empties the index.
void pidx_free(pidx *ix);
