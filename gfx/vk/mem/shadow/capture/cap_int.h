// Submit capture's own state: the pools under capture, the packs of captured bytes waiting for
// the sync of their submit's replay, and the counters of the capture line. Test hooks at the end.
//
// Lock order: vk_pool_lock (shared) before cap_take_lock; shadow_lock before cap_take_lock before
// gen_lock before cap_lock. Capture holds gen_lock without cap_lock and takes cap_lock again
// afterwards.
#pragma once

#include <atomic>

#include "gfx/vk/mem/shadow/shadow_int.h"

// Bytes of one run of pages as the CPU had written them at a submit.
struct CapRun {
  PoolRec *pool;  // null once the pool was forgotten
  u64 addr;       // guest start
  u64 n;          // bytes
  u8 *data;       // heap copy
};

// The runs captured at one submit; packs are kept in submit order.
struct CapPack {
  u64 sub;
  CapRun *runs;
  int nruns;
};

extern PlatMutex cap_lock;
// Held by a capture from its snapshot of the list until its packs are in: a pool being forgotten
// waits for it, so a capture never reads a record whose destruction has begun.
extern PlatMutex cap_take_lock ACQUIRED_BEFORE(gen_lock);

struct CapState {
  PoolRec **list;  // pools under capture (cap_on set)
  int nlist, clist;
  CapPack *packs;
  int npacks, cpacks;
  // Counters of the capture line, zeroed with it.
  u64 c_subs, c_pools, c_bytes, c_applied, c_ns, c_dropped;
};
extern CapState cap GUARDED_BY(cap_lock);
// The list's length, also read without the lock.
extern std::atomic<int> nlist_v;
// Capture on for the current submit (set by each capture, read by the sync's cap_activate).
extern std::atomic<int> cap_active;
// SHADOW_SUBMIT: -1 until read at the first capture with shadows on, then 0 off, 1 on, 2 B blocks.
extern std::atomic<int> cap_mode;

// Grows a work array of the capture to hold need elements (twice the need); fatal when out of
// memory.
void cap_grow(void **array, int *cap, int need, size_t size);
// Removes list entry i (cap_on cleared, the last entry moved into its slot).
void cap_unlist(int i) REQUIRES(cap_lock);
// Frees the copies and the run array of a pack.
void cap_pack_free(CapPack *p);
// The capture line, then the counters zeroed.
void cap_line(void) REQUIRES(cap_lock);

// --- test hooks ---
// The query capture uses for the listed pools (shadow_query_pools unless a test replaces it).
using CapQueryFn = void (*)(PoolRec **rs, u8 *tracked, int n, int hot_on);
extern CapQueryFn cap_query;
// The settings are read again at the next capture.
void cap_test_reread(void);
