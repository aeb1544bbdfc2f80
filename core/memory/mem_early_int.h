// Inside guest memory: the early-read watch's diagnostics of GPU work still in flight.
#pragma once

#include "core/memory/mem_early.h"
#include "core/memory/mem_trap_int.h"

// Kinds of diagnostic events.
enum : int { EV_WAIT_SKIPPED = 0, EV_FILL_IN_FLIGHT = 1, EV_WRITEBACK_IN_FLIGHT = 2 };

// 1 when the diagnostics are on: KZV_EARLY_READ_DRY set to anything but "0", the watch on.
int mem_early_diag_on(void);
// 1 when the submission right after the newest completed one (or after fence floor f) is queued
// and writes some page of [a, a+n).
int mem_early_inflight(u64 a, u64 n, u64 f);
// A read-trapped page was filled (access: by a touch).
void mem_early_filled_locked(u64 a, int access) REQUIRES(M.frz_lock);
// Notes one event; logged by mem_early_ev_log, counted by mem_early_ev_counts.
void mem_early_ev_note(int kind, u64 addr, u64 w, u64 done, u64 pc);
void mem_early_ev_log(void);
// "wait skipped %lld, fill while its writer runs %lld, ..." into b; resets the counts.
void mem_early_ev_counts(char *b, size_t n);
// The current frame (mem_early_log).
u64 mem_early_frame_now(void);

// Test hook: called with each watched page of a copy out while that page is being copied, so a
// test can touch it from another thread at that moment. Null in the program.
extern void (*mem_copy_test_hook)(u64 page);
