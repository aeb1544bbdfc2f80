// Write-watch generations: one 64-bit stamp per 4 KiB guest page below 512 GiB, taken from a
// process-wide counter each time written pages are found (from the write watch or from an
// explicit notice), and a second table stamped only for CPU writes. A consumer remembers the
// generation it last saw and asks whether its range carries a newer stamp. Per 2 MiB region: the
// newest stamp, write-watch snapshots once per epoch, and the choice of idle regions to freeze.
// 64-bit stamps never wrap in a process's life, so consumers never miss a write.
#pragma once

#include "platform/plat_thread.h"
#include "platform/plat_types.h"

// Serialises queries, stamping and stamp reads. Taken after the pool lock and before the guest
// memory's own locks; write notices never wait for it.
extern PlatMutex gen_lock;

// Takes gen_lock exclusively and drains the deferred stamps; release with plat_mutex_unlock.
void gen_lock_x(void) ACQUIRE(gen_lock);
// Takes gen_lock shared (draining deferred stamps first when some wait); release with
// plat_mutex_unlock_shared.
void gen_lock_s(void) ACQUIRE_SHARED(gen_lock);

// A CPU write of [addr, addr+size) the write watch did not see in time: both tables. Never waits
// for gen_lock: when it is busy the notice is stamped by its next taker. Notices starting at or
// above 512 GiB (the GPU virtual window lies there) are dropped.
void vk_guest_written(u64 addr, u64 size);
// GPU-written bytes copied back into guest memory: the any-write table only.
void vk_gpu_written_stamp(u64 addr, u64 size);

// The any-write stamp of the page holding page_addr; null at or above 512 GiB, or when its
// 256 MiB table is missing and create is 0. Caller holds gen_lock (exclusively to create).
u64 *gen_slot(u64 page_addr, int create) REQUIRES_SHARED(gen_lock);
// The CPU-write stamp likewise (never creates).
u64 *gen_cpu_slot(u64 page_addr) REQUIRES_SHARED(gen_lock);

// 1 when some page of the range carries a stamp above since, 0 when none, -1 when the range
// cannot be tracked; *now receives the generation to remember (since for size 0).
int vk_mem_changed(u64 addr, u64 size, u64 since, u64 *now);
// The same, querying the write watch at most once per 2 MiB region per epoch.
int vk_mem_changed_snap(u64 addr, u64 size, u64 since, u32 epoch, u64 *now);

// With gen_lock held exclusively: snapshots regions r0..r1 for epoch; the queries made.
u64 snap_regions(u64 r0, u64 r1, u32 epoch) REQUIRES(gen_lock);
// With gen_lock held exclusively: queries [lo, hi) and stamps written pages with g as CPU
// writes; 1 when tracked.
int query_stamp(u64 lo, u64 hi, u64 g) REQUIRES(gen_lock);
// With gen_lock held exclusively, after ww_ep was raised: freezes idle candidates; candidates left.
int freeze_pass(void) REQUIRES(gen_lock);

// Counter and region state, read and written under gen_lock.
u64 gen_now_get(void) REQUIRES_SHARED(gen_lock);
u64 gen_next(void) REQUIRES(gen_lock);  // gen_now + 1, stored back
u64 reg_max_get(u64 region) REQUIRES_SHARED(gen_lock);
u32 snap_at_get(u64 region) REQUIRES_SHARED(gen_lock);
int snap_untracked_get(u64 region) REQUIRES_SHARED(gen_lock);
// The write-watch epoch (1 at start); raised by the mirror code under gen_lock.
extern u32 ww_ep GUARDED_BY(gen_lock);
// Bytes queried so far.
extern u64 ww_bytes GUARDED_BY(gen_lock);
// Queries keep the write watch (set only with gen_lock held exclusively, cleared before release).
extern int ww_peek GUARDED_BY(gen_lock);
// Idle epochs before a region is frozen; 0 off (set at device creation, before any query).
extern int freeze_idle;

// Returns and zeroes the snapshot counters: checks answered, snapshot queries, untracked answers.
void vk_mem_snap_stats(u64 *checks, u64 *calls, u64 *untracked);
// The write-watch line (with perf tracing on) and the reset of the query counters.
void ww_log(u64 frame);
// A pool's memory mapped in place at [lo, hi) replaces the guest pages, and with them the write
// watch over them: from gen_placed_add until gen_placed_remove every query touching the range
// answers untracked, so consumers treat it as changed instead of trusting a silent watch.
void gen_placed_add(u64 lo, u64 hi);
void gen_placed_remove(u64 lo, u64 hi);

// Frees every stamp table (memory shutdown).
void gen_reset(void);
