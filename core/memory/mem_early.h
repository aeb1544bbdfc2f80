// The early-read watch (KZV_EARLY_READ): the guest pages that a submission's GPU work will write
// stay inaccessible from submission until something touches them or they are given back, so
// that reads made before the work completed are found and, in two modes, wait for its fence.
// It needs read traps (writing past a page's protection); without them it stays off,
// mem_copy_out is a plain copy and every other operation returns at once.
#pragma once

#include "platform/plat_types.h"

// Decides once from KZV_EARLY_READ; 1 when the watch is on.
int mem_early_on(void);
// 1 when the watch is on and an early read may wait.
int mem_early_waits(void);

// Fence callbacks of the graphics front end: the newest completed fence, a wait for a fence
// with a time-out in ns, the newest queued fence. They run inside the fault handler of the
// touching thread (the page lock is not held): they must not allocate.
typedef u64 (*MemFenceDone)(void);
typedef void (*MemFenceWait)(u64 fence, u64 timeout_ns);
typedef u64 (*MemFenceQueued)(void);
void mem_early_set_done(MemFenceDone done, MemFenceWait wait, MemFenceQueued queued);
// Set by the front end: whether later submissions may be waited for, and the newest fence that
// may be (mem_fence_early, mem_early_rel).
extern int mem_fence_early;
extern u64 mem_early_rel;
// Tells whether the calling thread runs guest code (runtime touches are counted apart).
void mem_early_set_guest_test(int (*is_guest)(void));

// Fills up to max guest return addresses of the calling thread when it runs guest code (x30,
// then the frame-pointer chain); their number, 0 on a runtime thread. Used by the diagnostics.
typedef int (*MemGuestFrames)(u64 *lr, int max);
void mem_early_set_guest_frames(MemGuestFrames fn);

// Kinds of GPU work that write guest memory.
enum : int { EARLY_COUNTER = 0, EARLY_COPY, EARLY_TEX_TO_BUF, EARLY_CLEAR, EARLY_STORAGE, EARLY_UNIFORM };

// At submission: watches the pages of [a, a+n) that the submission with this fence writes.
void mem_early_watch(u64 a, u64 n, u64 fence, int kind);
// Records the 64-byte lines of [a, a+n) as written by GPU work (and by fence when non-zero).
void mem_early_gpu_wrote(u64 a, u64 n, u64 fence);
// A pool invalidation of [a, a+n): pages whose pending writer writes none of it are given back.
void mem_early_invalidate(u64 a, u64 n);
// Copies guest memory for the GPU side; watched pages are read past their protection.
void mem_copy_out(void *dst, u64 a, u64 n);
// The wait after a released early read (without the page lock).
void mem_early_wait(u64 fence);
// Before the GPU's results for [a, a+n) are written back (fence floor f): with the diagnostics
// on (KZV_EARLY_READ_DRY), notes when the next submission writing the range is still in flight.
void mem_early_wb_check(u64 a, u64 n, u64 f);
// Per frame: the frame number; every 600th frame the counts of early reads are logged.
void mem_early_log(u64 frame);
// Pages watched now; waits done since the last call.
void mem_early_stats(i64 *pages, i64 *waits);
