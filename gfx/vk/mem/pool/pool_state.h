// State that the files of the pool records share among themselves: the list of physical records,
// the ring of recently finalised ranges, the MapVirtual counters, and the steps that several entry
// points run (taking a pool's record out, resolving from the index).
#pragma once

#include "gfx/vk/mem/pool/vk_pool_int.h"

// Every POOL_PHYS record, in creation order (removal moves the last one into the gap).
extern PoolRec **phys_list GUARDED_BY(vk_pool_lock);
extern int nphys GUARDED_BY(vk_pool_lock);
extern int cap_phys GUARDED_BY(vk_pool_lock);

// MapVirtual's running totals.
extern i64 map_calls GUARDED_BY(vk_pool_lock);
extern u64 map_bytes GUARDED_BY(vk_pool_lock);
extern u64 unmap_bytes GUARDED_BY(vk_pool_lock);
extern u64 phys_seen_pages GUARDED_BY(vk_pool_lock);

// KZV_SPARSE_TRACE is read again at the next MapVirtual (tests).
void map_trace_reread(void);

// Resolves that fell into a recently finalised pool.
extern std::atomic<i64> n_gone_hits;

// The index entry (and so the record) of key, by a linear scan; null when not indexed.
const pidx_ent *pool_entry_of(const pool_t *key) REQUIRES_SHARED(vk_pool_lock);
// The physical record of key in phys_list; null when there is none.
PoolRec *phys_find(const pool_t *key) REQUIRES_SHARED(vk_pool_lock);
// Appends a physical record to phys_list (fatal when the list cannot grow) / takes it out.
void phys_list_add(PoolRec *r) REQUIRES(vk_pool_lock);
void phys_list_drop(PoolRec *r) REQUIRES(vk_pool_lock);

// The ring of the 64 most recently finalised ranges, for the diagnosis of late resolves.
void gone_note(u64 lo, u64 hi) REQUIRES(vk_pool_lock);
int gone_holds(u64 addr) REQUIRES_SHARED(vk_pool_lock);

// Takes the record of p out of the index and retires it (textures told, GPU waits, destroyed now
// or after the GPU). 0 when p had no entry; pool_gen is raised either way.
int pool_take_out(pool_t *p) EXCLUDES(vk_pool_lock);
// Shutdown: destroys every record still waiting for the GPU.
void retiring_destroy_all(VkCtx *c);

// The resolve from the index, without the per-thread cache in front of it.
int resolve_locked(u64 addr, u64 size, VkMemSpan *out) EXCLUDES(vk_pool_lock);
