// Read traps and base traps: lazy hand-over of GPU-written bytes to guest memory, and the first
// CPU write to each clean page of a range reported to a hook.
//
// A read trap keeps the GPU's bytes in a host buffer and makes the guest pages inaccessible;
// each page is filled when something touches it, or when a commit, decommit, protection change
// or host access needs it. A base trap makes clean read-write pages read-only; the first write
// to each page calls the hook with the page address and gives the page back read-write. Both
// need the platform to write past a page's protection: when it cannot, every operation here
// returns at once and the GPU's bytes are copied back by the caller.
#pragma once

#include "platform/plat_types.h"

// Probes once whether traps are possible; 1 when they are.
int mem_trap_init(void);
// Hands the GPU's bytes for [a, a+n) to guest memory: whole read-write pages are trapped, the
// rest is written now. src must stay valid until every trapped page is filled or untrapped.
// 1 when done; 0 when the caller must copy the bytes itself.
int mem_trap(u64 a, u64 n, const void *src);
// Fills every trapped page of [a, a+n), gives back its base-trapped pages and forgets the
// sources that lie wholly inside the range.
void mem_untrap(u64 a, u64 n);
// 1 when the page of a is read-trapped now.
int mem_trapped(u64 a);
// Pages trapped now; pages trapped, filled on touch and filled otherwise since the last call.
void mem_trap_stats(i64 *now, i64 *trapped_pages, i64 *access_fills, i64 *other_fills);

// Called with the page address on the first write to a base-trapped page, inside the fault
// handler and under the page lock: it must not allocate, nor touch guest memory.
typedef void (*MemBaseHook)(u64 page);
void mem_base_hook(MemBaseHook fn);
// Pages base-trapped now.
i64 mem_base_pages(void);
// Base-traps the clean read-write pages of [lo, hi) and sets their bits in bits (one per page
// from lo; cleared first for a range of a page or more). 1 when the range was handled, 0 when
// it is smaller than a page, outside the guest block and alias region, or traps are unavailable.
int mem_base_trap(u64 lo, u64 hi, u64 *bits);
// Gives every base-trapped page of [lo, hi) back read-write, without calling the hook.
void mem_base_release(u64 lo, u64 hi);
