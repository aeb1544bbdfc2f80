// Inside shadow storage and syncs: what its own files share, and hooks for its tests. Not for
// code outside the Vulkan memory components and their tests.
#pragma once

#include <atomic>

#include "gfx/vk/mem/shadow/shadow_int.h"

// Counters of the write-watch queries of pools. Syncs and submit captures both query, the
// captures without shadow_lock, so these live under gen_lock; the shadow log takes them.
struct ShadowQueryStats {
  u64 queries;    // write-watch calls
  u64 hot_syncs;  // queries of hot pools (the watch left as it was)
  u64 hot_pages;  // written pages those found
};
extern ShadowQueryStats shq GUARDED_BY(gen_lock);

// Flushes and invalidations issued to the allocator (calls with nothing to do not counted).
extern std::atomic<u64> shadow_flushes, shadow_invals;

// Reads the first sync's settings (race, watch, hot and early modes) once per device.
void shadow_first_sync(void) REQUIRES(shadow_lock);
// Frees the sync's work arrays and forgets the first sync (memory shutdown).
void shadow_work_free(void) REQUIRES(shadow_lock);
void shadow_pools_free(void) REQUIRES(shadow_lock);

// Test hooks.
// The next n shadow allocations fail as if device memory had run out.
void shadow_fail_allocs(int n);
// Forgets the memory type decision, so that KZV_SHADOW_CACHED is read again.
void shadow_settings_forget(void);
