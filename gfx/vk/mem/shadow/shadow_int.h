// Shared state of shadow storage: the syncs that copy the CPU's writes into the shadows, the
// pending GPU writes and their write-back, the early "vk shadow" thread and its merge bases.
// Not for code outside the Vulkan memory components.
//
// Lock order: vk_pool_lock (shared) before shadow_lock before touch_lock; shadow_lock before
// gen_lock, cap_lock, lazy_lock, race_lock, lost_lock and sdone_lock; sdone_lock before
// touch_lock.
#pragma once

#include <atomic>

#include "gfx/vk/mem/shadow/vk_shadow.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "platform/plat_thread.h"
#include "platform/plat_types.h"

struct LazyBase;
struct VmaAllocationCreateInfo;

// Held for a whole sync, for the pending list and for write-back bookkeeping.
extern PlatMutex shadow_lock;
// Touch lists and the new-pending list; touch_cv (on touch_lock) wakes the "vk shadow" thread.
extern PlatMutex touch_lock;
extern PlatCond touch_cv;

// One pending GPU write into guest addresses.
struct SRange {
  u64 lo, hi;      // guest byte range written
  u64 fence;       // timeline value of the submission that writes it
  u64 part;        // s_part when noted
  PoolRec *pool;   // the shadowed pool holding the whole range; null when none or forgotten
  u8 *mbase;       // merge base: the shadow's bytes as the GPU will find them; null when none
  u8 *base;        // copy for lost-write diagnosis; null when none
  LazyBase *lazy;  // the lazy base providing mbase; null when plain
  u8 merge;        // merged back byte by byte
  u8 eother;       // early thread: 1 another part's write overlaps, 2 one with the same bounds
  u8 btried;       // a base was taken or tried
  u64 tnote;       // monotonic ns when noted
};

// A completed write-back whose bookkeeping waits for shadow_lock.
struct SDone {
  u64 lo, hi, wb;
};

// A run of guest bytes to copy into a pool's shadow.
struct SRun {
  PoolRec *r;
  u64 a, b;
};

// Touch lists (pools listed for the early thread, pools left to the part boundary).
extern PoolRec **stouch GUARDED_BY(touch_lock);
extern int nstouch GUARDED_BY(touch_lock), cstouch GUARDED_BY(touch_lock);
extern PoolRec **slate GUARDED_BY(touch_lock);
extern int nslate GUARDED_BY(touch_lock), cslate GUARDED_BY(touch_lock);
// Threads waiting for shadow_lock to sync (the early thread yields to them).
extern std::atomic<i32> sync_wants;
// Timeline value of the sync in progress.
extern u64 sync_fence GUARDED_BY(shadow_lock);

// Pending GPU writes: new ones (under touch_lock), the pending list (under shadow_lock).
extern SRange *snew GUARDED_BY(touch_lock);
extern int nsnew GUARDED_BY(touch_lock), csnew GUARDED_BY(touch_lock);
extern SRange *spend GUARDED_BY(shadow_lock);
extern int nspend GUARDED_BY(shadow_lock), cspend GUARDED_BY(shadow_lock);
// Pending merge writes still wanting a base; writes holding a merge base; the early thread is
// asked to look for new writes.
extern int n_want GUARDED_BY(shadow_lock);
extern std::atomic<i32> n_mbase;
extern std::atomic<i32> want_new;
// The part counter: advanced by every sync with shadow_lock and touch_lock both held, so either
// lock suffices to read it; atomic for the readers that hold only one.
extern std::atomic<u64> s_part;
// Bases taken early in the current part; the sync clears it.
extern int n_early_base GUARDED_BY(shadow_lock);

// Modes, read at first use: 0 off, 1 on, 2 in the B blocks of rt_ab. Until read they count as off.
extern std::atomic<int> hot_mode, early_mode, merge_mode;
// 1 when mode m applies now (1, or 2 in the B blocks).
int shadow_mode_now(int m);

// Statistics of the shadow log, zeroed after their lines.
struct ShadowStats {
  i64 live_n, live_bytes;  // shadows alive and their bytes (not zeroed)
  u64 syncs, queries, copied, untracked, gpu_only, hot_syncs, hot_pages, merged;
  u64 based, base_bytes, nobase;
  u64 late[3];  // bases the sync took: held back by another part's write, a pool the early
                // thread had not synced, none of these
  u64 none[5];  // of late[2]: left for the same range's write, another's; noted < 0.5 ms,
                // < 2 ms, earlier before the sync
  u64 ticks, t_lock, t_cap, t_query, t_copy, t_base, t_early;
  u64 early, early_bases;
  u64 wb_bytes;      // bytes written back
  u64 wb_based, wb_based_bytes, wb_nobase;  // write-backs with and without a merge base
  i64 reported;      // failed allocations logged
};
extern ShadowStats shs GUARDED_BY(shadow_lock);

// --- storage and syncs -----------------------------------------------------------------------
// Memory type choice and coherence of shadow allocations.
void shadow_alloc_flags(VkCtx *c, VmaAllocationCreateInfo *info);
void shadow_alloc_note(VkCtx *c, PoolRec *r);
// Flush after CPU writes into the shadow, invalidate before CPU reads of GPU writes, over guest
// range [lo, hi); nothing when the shadow's memory is coherent and not forced cached.
void shadow_flush(PoolRec *r, u64 lo, u64 hi);
void shadow_inval(PoolRec *r, u64 lo, u64 hi);
// Syncs rs[0..n) for part fence of submit sub.
void sync_pools(PoolRec **rs, int n, u64 fence, u64 sub) REQUIRES(shadow_lock);
// Write-watch queries of the pools' ranges; tracked[i] 1 when pool i's queries all succeeded.
void shadow_query_pools(PoolRec **rs, u8 *tracked, int n, int hot_on) REQUIRES(gen_lock);
// Copies guest bytes [a, b) (src null) or src into r's shadow around pending writes from entry i.
void shadow_copy(PoolRec *r, u64 a, u64 b, int i, const u8 *src) REQUIRES(shadow_lock);
void shadow_apply_run(PoolRec *r, u64 a, u64 b, const u8 *src) REQUIRES(shadow_lock);

// --- pending GPU writes and write-back ---------------------------------------------------------
// Move snew into spend, counting merge writes in n_want.
void spend_take(void) REQUIRES(shadow_lock) EXCLUDES(touch_lock);
void spend_take_locked(void) REQUIRES(shadow_lock, touch_lock);
// Removes the pending entry with exactly these bounds and the lowest fence.
void spend_remove(u64 lo, u64 hi) REQUIRES(shadow_lock) EXCLUDES(touch_lock);
// The pending writes of a pool being forgotten lose their bases and their pool (shadow_forget):
// they stay pending, and their completion writes nothing back. The order of spend and the
// bounds, fences and pools of its entries change only with touch_lock held too: a completion
// reads its entry's pool under touch_lock alone rather than wait for a sync.
void spend_forget(PoolRec *r) REQUIRES(shadow_lock) EXCLUDES(touch_lock);
// spend_take, then the deferred completions.
void sdone_drain(void) REQUIRES(shadow_lock) EXCLUDES(touch_lock);
void wback_reset(void) REQUIRES(shadow_lock);

// --- early syncs and merge bases ---------------------------------------------------------------
// At the first sync: reads the early mode and starts the "vk shadow" thread when it is on.
void early_init(void) REQUIRES(shadow_lock);
// Gives pending write i its merge base.
void take_base(int i) REQUIRES(shadow_lock);
// After a copy-in overwrote [a, b) of r's shadow, the early bases of the current part follow it.
void base_follow(PoolRec *r, u64 a, u64 b) REQUIRES(shadow_lock);
// The sync's own bases for the part just synced (rs: the pools it synced itself), with the
// statistics of why the early thread had not taken them.
void sync_bases(PoolRec *const *rs, int n) REQUIRES(shadow_lock);
// Stops the "vk shadow" thread and waits for it (memory shutdown); a later sync starts it again.
void early_stop(void) EXCLUDES(shadow_lock, touch_lock);

// --- lazy merge bases (vk_lazy.h has the write-back's entry) -------------------------------------
int lazy_base_on(void);
LazyBase *lazy_take(PoolRec *r, u64 lo, u64 hi);
u8 *lazy_buf(LazyBase *b);
u8 *lazy_check(LazyBase *b);
void lazy_materialize(LazyBase *b, u64 a, u64 e);
void lazy_free(LazyBase *b);
void lazy_log(void);

// --- submit capture ------------------------------------------------------------------------------
void cap_apply(u64 sub) REQUIRES(shadow_lock);
int cap_split(PoolRec **rs, int n);
void cap_activate(PoolRec **rs, int n);
void cap_forget(PoolRec *r);
void cap_log(void);
void cap_reset(void);

// --- diagnostics: race copies, shadow watch, lost writes -------------------------------------
int race_level(void);
extern std::atomic<int> race_on;  // 0 off, 1 log, 2 wait; read by the first sync
u64 race_check(PoolRec *r, u64 a, u64 b, u64 sync, const u8 *old);
void race_wait(u64 fence);
void race_log(u64 frame);
void watch_init(void);
extern std::atomic<u64> watch_hi;  // the largest end of a watched range; 0 when none
void watch_copy(PoolRec *r, u64 a, u64 b, u64 sync);
void watch_event(const char *what, u64 lo, u64 hi, u64 fence, u64 bytes);
extern std::atomic<int> lost_on;  // level, read at the first noted write or watched draw
int lost_level(void);             // reads it at first use
void lost_skip(PoolRec *r, u64 lo, u64 hi, int old);
u8 *lost_base(u64 addr, u64 size);
void lost_writeback(u64 addr, u64 size, const u8 *s, u8 *base);
void lost_check(void) REQUIRES(shadow_lock);
void lost_forget(PoolRec *r);
void diag_reset(void);
