// Inside the write-watch generations: the process-wide state, the steps the entry points share,
// and the hooks the tests use to reach states a short test cannot (generations past 2^32).
#pragma once

#include <atomic>

#include "gfx/vk/mem/wgen/vk_wgen.h"

constexpr u64 WG_PAGE = 4096;
constexpr u64 WG_TOP = 1ull << 39;                  // stamps at or above are dropped
constexpr u64 WG_GPU_LO = WG_TOP;                   // the front end's GPU virtual window: no
constexpr u64 WG_GPU_HI = WG_GPU_LO + (64ull << 30);  // guest memory lies behind it
constexpr u64 WG_SLOTS = WG_TOP >> 28;              // one table per 256 MiB
constexpr u64 WG_SLOT_PAGES = 1ull << 16;           // pages of one table
constexpr u64 WG_REGION = 2ull << 20;
constexpr u64 WG_REGIONS = WG_TOP >> 21;
constexpr u64 WG_BATCH = 1024;        // pages one write-watch query may return
constexpr int WG_FREEZE_TRIES = 32;   // freezes attempted per pass at most

// A notice that found gen_lock busy: stamped by the next exclusive taker.
struct GStamp {
  u64 lo, hi;  // page-aligned
  int cpu;     // 1 CPU write (both tables), 0 GPU write (any-write table only)
};

struct WGen {
  u64 *gen_chunk[WG_SLOTS] GUARDED_BY(gen_lock);      // any-write stamps
  u64 *cpu_gen_chunk[WG_SLOTS] GUARDED_BY(gen_lock);  // CPU-write stamps
  u64 gen_now GUARDED_BY(gen_lock);
  // Per 2 MiB region.
  u64 reg_max[WG_REGIONS] GUARDED_BY(gen_lock);    // never below any stamp of the region
  u32 reg_last[WG_REGIONS] GUARDED_BY(gen_lock);   // ww_ep at the latest stamping
  u32 reg_tried[WG_REGIONS] GUARDED_BY(gen_lock);  // ww_ep when it last became a candidate
  u32 snap_at[WG_REGIONS] GUARDED_BY(gen_lock);
  u8 snap_untracked[WG_REGIONS] GUARDED_BY(gen_lock);
  u64 gen_pages[WG_BATCH] GUARDED_BY(gen_lock);
  // Freeze candidates (region indices), popped from the end.
  u32 *fcand GUARDED_BY(gen_lock);
  int nfcand GUARDED_BY(gen_lock);
  int cfcand GUARDED_BY(gen_lock);
  // Query counters, zeroed by ww_log (ww_bytes is public).
  u64 ww_calls GUARDED_BY(gen_lock);
  u64 ww_ticks GUARDED_BY(gen_lock);
  u64 ww_dirty_calls GUARDED_BY(gen_lock);
  u64 ww_dirty_ticks GUARDED_BY(gen_lock);
  u64 ww_pages GUARDED_BY(gen_lock);
  u64 n_frz_refused GUARDED_BY(gen_lock);
  u64 ww_last GUARDED_BY(gen_lock);
  // Snapshot counters: checks run under the shared hold, so they count atomically.
  std::atomic<u64> n_snap_calls;
  std::atomic<u64> n_snap_checks;
  std::atomic<u64> n_snap_untracked;
  // Deferred stamps.
  PlatMutex gstamp_lock ACQUIRED_AFTER(gen_lock);
  GStamp *gstamp GUARDED_BY(gstamp_lock);
  int ngstamp GUARDED_BY(gstamp_lock);
  int cgstamp GUARDED_BY(gstamp_lock);
  std::atomic<i32> gstamp_n;  // records waiting; nonzero tells lock takers to drain
  // Ranges mapped in place by GPU memory (page-aligned [lo, hi)).
  GStamp *placed GUARDED_BY(gen_lock);
  int nplaced GUARDED_BY(gen_lock);
  int cplaced GUARDED_BY(gen_lock);
};

// 1 when [lo, hi) overlaps a range mapped in place.
int placed_overlap(u64 lo, u64 hi) REQUIRES_SHARED(gen_lock);

extern WGen wgen;

inline u64 wg_page_lo(u64 addr) { return addr & ~(WG_PAGE - 1); }
// The end of [addr, addr+size) rounded up to a page; an end past the address space stops at its
// last page.
inline u64 wg_page_hi(u64 addr, u64 size) {
  u64 end = addr + size;
  if (end < addr || end > ~(WG_PAGE - 1)) return ~(WG_PAGE - 1);
  return (end + WG_PAGE - 1) & ~(WG_PAGE - 1);
}

// Stamps the pages of [lo, hi) (page-aligned) with g; a stamp or region maximum never goes back.
void stamp_range(u64 lo, u64 hi, u64 g, int cpu) REQUIRES(gen_lock);
// Stamps the deferred notices, each with a generation of its own.
void gstamp_drain(void) REQUIRES(gen_lock);
// 1 when some page of [lo, hi) (page-aligned) carries a stamp above since.
int pages_newer(u64 lo, u64 hi, u64 since) REQUIRES_SHARED(gen_lock);
// 1 when every 2 MiB region that [lo, hi) touches is frozen.
int all_frozen(u64 lo, u64 hi);
// Grows a bookkeeping array to at least need elements (fatal when memory runs out).
void wg_grow(void **array, int *cap, int need, size_t size);

// Test hooks.
void wgen_set_now(u64 g) REQUIRES(gen_lock);
// Deferred notices waiting now.
int wgen_deferred(void);
