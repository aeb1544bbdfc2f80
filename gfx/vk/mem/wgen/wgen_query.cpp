// Write-watch queries in batches into the fixed page buffer, and the plain "changed since"
// answer built on them.
#include "core/memory/memory.h"
#include "gfx/vk/mem/wgen/vk_wgen_int.h"
#include "platform/plat_clock.h"

int query_stamp(u64 lo, u64 hi, u64 g) {
  if (placed_overlap(lo, hi)) return 0;
  u64 at = lo;
  while (at < hi) {
    u64 t0 = plat_now_ns();
    i64 n = ww_peek ? mem_written_peek(at, hi - at, wgen.gen_pages, WG_BATCH)
                    : mem_written_pages(at, hi - at, wgen.gen_pages, WG_BATCH);
    u64 dt = plat_now_ns() - t0;
    wgen.ww_calls++;
    ww_bytes += hi - at;
    wgen.ww_ticks += dt;
    if (n < 0) return 0;
    if (n > 0) {
      wgen.ww_dirty_calls++;
      wgen.ww_dirty_ticks += dt;
      wgen.ww_pages += (u64)n;
      for (i64 i = 0; i < n; ++i) stamp_range(wgen.gen_pages[i], wgen.gen_pages[i] + WG_PAGE, g, 1);
    }
    if ((u64)n < WG_BATCH) return 1;
    // A full batch may have left pages out. With reset the pages returned are no longer
    // reported, so the same range is asked again; without it the next query starts after them.
    if (ww_peek) at = wgen.gen_pages[WG_BATCH - 1] + WG_PAGE;
  }
  return 1;
}

int all_frozen(u64 lo, u64 hi) {
  for (u64 r = lo >> 21; r <= (hi - 1) >> 21; ++r) {
    if (!mem_frozen(r << 21)) return 0;
  }
  return 1;
}

int vk_mem_changed(u64 addr, u64 size, u64 since, u64 *now) {
  if (size == 0) {
    *now = since;
    return 0;
  }
  u64 lo = wg_page_lo(addr), hi = wg_page_hi(addr, size);
  gen_lock_x();
  u64 g = gen_next();
  // A write into a frozen region thaws it, so a range wholly frozen needs no query.
  if (placed_overlap(lo, hi) || (!all_frozen(lo, hi) && !query_stamp(lo, hi, g))) {
    plat_mutex_unlock(&gen_lock);
    *now = g;
    return -1;
  }
  int r = pages_newer(lo, hi, since);
  plat_mutex_unlock(&gen_lock);
  *now = g;
  return r;
}
