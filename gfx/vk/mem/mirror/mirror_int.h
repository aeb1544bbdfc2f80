// The mirror code's shared state: the mirrored pools, the copy lists of the submission being
// recorded, the counters, and the hooks the tests use. Not for code outside this folder and its
// tests.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "platform/plat_thread.h"

typedef struct VmaAllocation_T *VmaAllocation;

// A byte range of a mirrored pool, as an offset from its import_lo.
struct MRange {
  PoolRec *r;
  u64 off, size;
};
struct MRangeList {
  MRange *e;
  int n, cap;
  int sealed;  // entries below it are never extended (they have been handed on)
};

// One set of mirror counters; mrep collects a submission, macc the frames since the mirror line.
struct MirrorAcc {
  u64 subs, syncs, upload_bytes, upload_copies, first_n, first_bytes, wb_bytes, wb_copies, wb_ranges;
  u64 presnap_queries, sync_queries, presnap_t, sync_t, prologues, presnap_bytes, reup_bytes, gpu_kept_bytes;
};

enum : int { MR_BUDGET = 0, MR_UNTRACKED = 1, MR_OVERLAP = 2, MR_ALLOC = 3, MR_N = 4 };

// Lock order: use_lock, vk_pool_lock, gen_lock; flush_lock and mirror_stat_lock innermost.
extern PlatMutex use_lock ACQUIRED_BEFORE(vk_pool_lock, gen_lock);
extern PlatMutex flush_lock;
extern PlatMutex mirror_stat_lock;

// The mirrored pools sorted by import_lo: changed under the exclusive vk_pool_lock, read under the
// shared one.
extern PoolRec **mlist GUARDED_BY(vk_pool_lock);
extern int nm GUARDED_BY(vk_pool_lock);
extern int mcap GUARDED_BY(vk_pool_lock);

// Guest-to-mirror copies for the next prologue; mirror ranges the GPU writes in the submission
// being recorded; the previous submission's list (only with reup_diag).
extern MRangeList pend GUARDED_BY(use_lock);
extern MRangeList wbl GUARDED_BY(use_lock);
extern MRangeList wbprev GUARDED_BY(use_lock);
extern MirrorAcc mrep GUARDED_BY(use_lock);
extern MirrorAcc macc GUARDED_BY(mirror_stat_lock);

// The mirror submission number (never 0), read without a lock on the fast path of a bind.
extern std::atomic<u32> msub;
// The texture epoch taken with msub; region snapshots made in it are reused.
extern u32 mepoch GUARDED_BY(use_lock);
// KZV_MIRROR_REUP: read at the first submission end.
extern std::atomic<int> reup_diag;

extern std::atomic<i64> m_live_n, m_live_bytes;
extern std::atomic<i64> m_refused_n[MR_N], m_refused_bytes[MR_N];
extern std::atomic<i64> m_flush_calls, m_flush_bytes;

// The frame of the previous mirror line (0 at start).
extern std::atomic<u64> mirror_last_frame;

// Verification: pages compared, skipped (written since the sample) and mismatching.
extern std::atomic<i64> v_pages, v_skipped, v_mismatch;

// GPU writes come back from a mirror by a merge: each range the GPU writes is copied out of the
// mirror twice into host-visible staging, before the part that writes it runs (its base) and at
// the submission's end (its final bytes); when the submission completes, only the bytes that
// differ between the two are written into guest memory (merge_back), so that what the CPU wrote
// meanwhile stays.
struct MStage {
  VkBuffer buf;
  void *alloc;  // VmaAllocation
  u8 *map;
};
struct MWrite {
  PoolRec *r;  // null once the pool is forgotten
  u64 off, size;
  int bstage;  // stage of the base; -1 until based
  u64 boff, foff;  // offsets of the base and of the final bytes in their stages
};
// The write-back of one submission: its writes, their stages, the stage of the final bytes.
struct MJob {
  u64 fence;
  MWrite *w;
  int n, cap;
  MStage *st;
  int nst, cst;
  int fstage;  // stage of the final bytes; -1 when none
  int ended;   // the submission's end is recorded and its merge queued
};

// Around the jobs and everything in them; taken after use_lock and vk_pool_lock, before the guest
// memory's and the generations' own locks. merge_cv is signalled when a job has been merged.
extern PlatMutex merge_lock ACQUIRED_AFTER(use_lock, vk_pool_lock);
extern PlatCond merge_cv;
// Every job not yet merged, oldest first (mcur among them).
extern MJob **mjobs GUARDED_BY(merge_lock);
extern int nmjobs GUARDED_BY(merge_lock);
// The job of the submission being recorded (or ended and not yet based); null when none.
extern MJob *mcur GUARDED_BY(use_lock);
// Bytes the merges wrote into guest memory, the GPU-written ranges merged, the prologues that
// waited for an earlier submission's merge, and the ranges of shadowed pools left to a later one.
extern std::atomic<i64> m_merge_bytes, m_merge_ranges, m_merge_waits, m_merge_deferred;

// The write ranges noted since the last call become writes of mcur (merged per pool).
void mjob_take_wbl(void) REQUIRES(use_lock);
// 1 when mcur has writes still wanting a base.
int mjob_unbased(void) REQUIRES(use_lock);
// Records the base copies of mcur's writes that have none; when the submission has ended, mcur
// is handed over. Returns the copy commands recorded.
int mjob_base(VkCommandBuffer cb) REQUIRES(use_lock);
// At the submission's end: records the copies of the final bytes and queues the merge for fence.
// Returns the commands recorded.
int mjob_end(VkCommandBuffer cb, u64 fence) REQUIRES(use_lock);
// Orders the ranges about to be copied into the mirrors after the merges of earlier submissions
// that overlap them: waits for those merges, except for shadowed pools, whose overlapping ranges
// are moved to the end to wait for a later prologue. Returns the number to copy now (the first).
int mjob_order(MRange *ranges, int n) REQUIRES(use_lock);
// The pool is going away: no merge writes into its range any more.
void mjob_forget(PoolRec *r);
// Shutdown: every pool is forgotten, mcur is dropped.
void mjob_reset(void);

// Appends a range to a list, extending its last range when it is the same pool and ends where
// the new one starts.
void mrange_add(MRangeList *l, PoolRec *r, u64 off, u64 size);
// The epoch of the next snapshots (at a submission's start, and for a probe).
u32 mirror_next_epoch(void) REQUIRES(use_lock);
// Records one copy command per pool of the ranges (merged per pool); the copy commands made.
int copy_ranges(VkCommandBuffer cb, MRange *ranges, int n, int to_mirror, u64 *bytes, u64 *copies);
// Brings a mirrored pool up to date with the CPU's writes for this submission.
void mirror_sync(PoolRec *r) REQUIRES(use_lock);
// The verify mode's sampling at a submission end; the commands recorded.
int verify_sample(VkCommandBuffer cb, u64 fence) REQUIRES(use_lock);
// The completion callback that compares a submission's samples with guest memory.
void verify_cb(void *job);
// A mapped host-visible buffer of size bytes for GPU copies to be read back; *map null on failure.
VkResult mirror_readback_buffer(u64 size, VkBuffer *buf, VmaAllocation *alloc, u8 **map);

// Test hooks.
// The pending guest-to-mirror ranges and the write-back ranges (up to max each); their counts.
int mirror_pend_peek(MRange *out, int max);
int mirror_wbl_peek(MRange *out, int max);
// The counters collected since the last mirror line (without clearing them).
void mirror_acc_peek(MirrorAcc *out);
// Clears every counter and total and the frame of the last mirror line (between tests of one
// process).
void mirror_counters_clear(void);
// Called by the decision of a pool's mirror with use_lock held: at MD_MADE once the mirror buffer
// is made, before the index lock is taken to list the pool; at MD_LISTED once the pool is listed
// and the index lock released again. Tests finalise the pool on another thread there.
enum : int { MD_MADE = 0, MD_LISTED = 1 };
extern std::atomic<void (*)(PoolRec *r, int at)> mirror_decide_test;
