// Internals of the pending GPU writes and their write-back, shared by the wback_*.cpp files and
// their tests. Not for code outside the shadow storage.
//
// Lock order (beside shadow_int.h's): shadow_lock before sdone_lock before touch_lock.
#pragma once

#include <atomic>

#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/shadow_int.h"

// Completed write-backs whose removal from the pending list waits for shadow_lock.
extern PlatMutex sdone_lock;
extern SDone *sdone GUARDED_BY(sdone_lock);
extern int nsdone GUARDED_BY(sdone_lock), csdone GUARDED_BY(sdone_lock);
extern std::atomic<i32> sdone_n;  // nonzero while sdone holds entries

// The highest earlier timeline value that a later writer must wait for.
extern std::atomic<u64> wb_need;

// Grows a list of the pending writes to hold need entries.
void wb_grow(void **list, int *cap, int need, size_t size);

// The merge mode, read once at the first noted write.
int wb_merge_mode(void);
// The write ordering of a merge write [lo, hi) recorded for timeline value f.
void wb_order_note(u64 lo, u64 hi, u64 f);

// The pending entry with exactly these bounds that completes first: the lowest fence, the first
// in list order on a tie; -1 when none.
int spend_find(u64 lo, u64 hi) REQUIRES(shadow_lock);

// What a completion needs of its pending entry.
struct WbEntry {
  int found;
  u64 fence;
  PoolRec *pool;
  u8 *mbase, *base;
  LazyBase *lazy;
};
// The completion's entry without shadow_lock: among the pending and the new writes with these
// bounds, the first to complete after those whose completion is deferred in sdone. Only its
// fence and pool are read; bases stay in the entry.
WbEntry wb_peek(u64 lo, u64 hi) EXCLUDES(shadow_lock, sdone_lock, touch_lock);
// With shadow_lock held: the entry's fence and pool, and its bases taken out of it.
WbEntry wb_take(u64 lo, u64 hi) REQUIRES(shadow_lock);
// 1 when r is still in the pool index as a record holding [lo, hi). A record leaves the index
// before its shadow is forgotten, so while the caller holds vk_pool_lock it stays alive.
int wb_pool_indexed(const PoolRec *r, u64 lo, u64 hi) REQUIRES_SHARED(vk_pool_lock);

// Counters of write-backs made while shadow_lock was busy, added to shs by the next drain.
extern std::atomic<u64> wb_deferred_nobase;

// Tests: called by vk_mem_gpu_pending between finding the write's pool and appending its entry.
extern std::atomic<void (*)(void)> wb_note_test;
