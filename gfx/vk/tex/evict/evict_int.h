// Internals of eviction shared by its files, and the hooks its tests use.
#pragma once

#include "gfx/vk/tex/reg/tex_reg_int.h"

// Most entries the released list keeps after a sweep.
enum : int { REL_MAX = 2048 };

// Bytes of an entry's own allocation: 0 without one (pool-bound, sparse) or without a device.
u64 own_bytes(const Tex *e);
// A mirrored entry whose image holds nothing guest memory lacks: it can be uploaded again.
inline bool plain_mirrored(const Tex *e) { return e->pub.mirrored && !e->pub.gpu_owned && !e->gpu_dirty.load(); }
// The size cap of the released list, in bytes, settled on first use (KZV_TEX_RELEASED_MIB).
u64 released_cap(void) REQUIRES(tex_lock);
// The next released_cap reads the setting again.
void released_cap_forget(void) REQUIRES(tex_lock);
// Destroys idle mirrored entries in table order (own allocation, not released, unseen for more
// than 64 submit epochs): at most 64, stopping once their memory reaches want. Counts and logs
// them; returns how many went, their bytes in *freed.
int evict_round(u64 want, u64 *freed) REQUIRES(tex_lock);
// Forgets where the overwritten-content search and the over-cap line stand (the released list
// was emptied).
void sweep_state_reset(void) REQUIRES(tex_lock);
// Released entries dropped so far as written over, and their bytes.
void sweep_counts(u64 *n, u64 *bytes) REQUIRES(tex_lock);
void sweep_test_reset(void) REQUIRES(tex_lock);

// Tests.
struct EvictCounts {
  u64 n_evicted, evicted_bytes;        // idle mirrored entries destroyed for room
  u64 overwritten_n, overwritten_bytes;  // released entries dropped as written over
};
EvictCounts evict_test_counts(void);
// Reads KZV_TEX_RELEASED_MIB again at the next sweep and zeroes the counters and sweep state.
void evict_test_reset(void);
