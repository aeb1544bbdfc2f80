// Write-watch snapshots: each 2 MiB region is queried at most once per epoch, adjacent regions
// in one query, and idle regions found on the way become freeze candidates.
#include "core/memory/memory.h"
#include "gfx/vk/mem/wgen/vk_wgen_int.h"

namespace {

int snap_due(u64 r, u32 epoch) REQUIRES(gen_lock) { return wgen.snap_at[r] != epoch && !mem_frozen(r << 21); }

// Queues a region for freeze_pass once it has gone freeze_idle epochs without a stamp and without
// being queued. With freeze_idle 8 and a last stamp at epoch 10, it qualifies at 18 and, if still
// idle, again at 26.
void candidate(u64 r) REQUIRES(gen_lock) {
  u32 idle = (u32)freeze_idle;
  if (ww_ep - wgen.reg_last[r] < idle || ww_ep - wgen.reg_tried[r] < idle) return;
  wgen.reg_tried[r] = ww_ep;
  wg_grow(reinterpret_cast<void **>(&wgen.fcand), &wgen.cfcand, wgen.nfcand + 1, sizeof(u32));
  wgen.fcand[wgen.nfcand++] = (u32)r;
}

// The answer of a snapshot check over [lo, hi) (page-aligned, below 512 GiB).
int snap_answer(u64 lo, u64 hi, u64 since, u64 *now) REQUIRES_SHARED(gen_lock) {
  u64 r0 = lo >> 21, r1 = (hi - 1) >> 21;
  int result = 0;
  for (u64 r = r0; r <= r1; ++r) {
    // One untracked region makes the whole answer -1, since a write there could have been missed.
    if (wgen.snap_untracked[r]) result = -1;
  }
  if (result == 0) result = pages_newer(lo, hi, since);
  *now = wgen.gen_now;
  wgen.n_snap_checks.fetch_add(1, std::memory_order_relaxed);
  if (result < 0) wgen.n_snap_untracked.fetch_add(1, std::memory_order_relaxed);
  return result;
}

}  // namespace

// Brings regions r0 to r1, both included, up to epoch. If 4 to 7 are due but 5 is frozen, it
// queries 4 alone, then 6 and 7 together, and returns 2.
u64 snap_regions(u64 r0, u64 r1, u32 epoch) {
  if (r1 >= WG_REGIONS) r1 = WG_REGIONS - 1;
  u64 queries = 0, g = 0;
  for (u64 r = r0; r <= r1;) {
    if (wgen.snap_at[r] == epoch) {
      ++r;
      continue;
    }
    if (mem_frozen(r << 21)) {
      // A write would have thawed the region, so a frozen one counts as current without a query.
      wgen.snap_at[r] = epoch;
      wgen.snap_untracked[r] = 0;
      ++r;
      continue;
    }
    u64 end = r + 1;
    while (end <= r1 && snap_due(end, epoch)) ++end;
    // Drawn only when a query is needed, then shared by all queries of this call.
    if (g == 0) g = gen_next();
    int tracked = query_stamp(r << 21, end << 21, g);
    for (u64 k = r; k < end; ++k) {
      wgen.snap_at[k] = epoch;
      // The query answers for the whole run, so a failure marks each of its regions untracked.
      wgen.snap_untracked[k] = tracked ? 0 : 1;
      if (tracked && freeze_idle > 0) candidate(k);
    }
    ++queries;
    r = end;
  }
  return queries;
}

int vk_mem_changed_snap(u64 addr, u64 size, u64 since, u32 epoch, u64 *now) {
  if (size == 0) {
    *now = since;
    return 0;
  }
  // Comparing size with WG_TOP - addr avoids overflow in addr + size, and keeps the region indexes
  // below inside their tables.
  if (epoch == 0 || addr >= WG_TOP || size > WG_TOP - addr) return vk_mem_changed(addr, size, since, now);
  u64 lo = wg_page_lo(addr), hi = wg_page_hi(addr, size);
  u64 r0 = lo >> 21, r1 = (hi - 1) >> 21;
  gen_lock_s();
  int stale = 0;
  for (u64 r = r0; r <= r1 && !stale; ++r) stale = wgen.snap_at[r] != epoch;
  if (!stale) {
    int result = snap_answer(lo, hi, since, now);
    plat_mutex_unlock_shared(&gen_lock);
    return result;
  }
  // The shared hold is given up before the exclusive one is taken, so another thread may snapshot
  // these regions in between. snap_regions checks each region again and then makes no second
  // query.
  plat_mutex_unlock_shared(&gen_lock);
  gen_lock_x();
  wgen.n_snap_calls.fetch_add(snap_regions(r0, r1, epoch), std::memory_order_relaxed);
  int result = snap_answer(lo, hi, since, now);
  plat_mutex_unlock(&gen_lock);
  return result;
}

void vk_mem_snap_stats(u64 *checks, u64 *calls, u64 *untracked) {
  *checks = wgen.n_snap_checks.exchange(0);
  *calls = wgen.n_snap_calls.exchange(0);
  *untracked = wgen.n_snap_untracked.exchange(0);
}
