// Freezing: a 2 MiB region of the heap block or the alias region made read-only so that the
// first CPU write into it faults and is noticed (GPU-visible memory asks whether it stayed
// untouched). Host writes thaw a region and keep it from freezing again for 5 seconds.
#include "core/base/host.h"
#include "core/memory/memory_int.h"

namespace {

constexpr int kMaxRuns = 16;
constexpr i32 kRefreezeMs = 5000;

void count(int which) { M.frz_count[which].fetch_add(1, std::memory_order_relaxed); }

}  // namespace

u32 mem_now_ms(void) { return (u32)(plat_now_ns() / 1000000u) | 1u; }

void thaw_locked(u64 r, int why) {
  if (why == FRZ_HOST_THAWS) M.thaw_ms[r] = mem_now_ms();
  if (!__atomic_load_n(&M.frz[r], __ATOMIC_RELAXED)) return;
  u64 a = r << 21, e = a + MEM_2M;
  while (a < e) {
    u64 end = e;
    int st = plat_mem_state(a, e, &end);
    if (end <= a) end = e;
    if (st == PLAT_PROT_READ && !plat_mem_protect(a, end - a, PLAT_PROT_RW)) {
      rt_fatal("memory: thawing %#llx+%#llx failed", (unsigned long long)a, (unsigned long long)(end - a));
    }
    a = end;
  }
  __atomic_store_n(&M.frz[r], 0, __ATOMIC_RELAXED);
  M.nfrz.fetch_sub(1, std::memory_order_relaxed);
  count(why);
}

int freeze_at(u64 a, u32 now_ms) {
  if (a % MEM_2M != 0 || !watched(a, MEM_2M)) return 0;
  u64 r = a >> 21;
  plat_mutex_lock(&M.frz_lock);
  int result = 0;
  u64 runs[kMaxRuns][2];
  int nruns = 0, ok = 1, changed = 0;
  if (M.frz[r]) {
    result = 1;
    goto done;
  }
  if (M.thaw_ms[r] && (i32)(now_ms - M.thaw_ms[r]) < kRefreezeMs) goto done;
  for (u64 p = a, e = a + MEM_2M; p < e && ok;) {
    u64 end = e;
    int st = plat_mem_state(p, e, &end);
    if (end <= p) end = e;
    if (st == PLAT_PROT_RW) {
      if (nruns == kMaxRuns) {
        ok = 0;
      } else {
        runs[nruns][0] = p;
        runs[nruns++][1] = end - p;
      }
    } else if (st != PLAT_MEM_RESERVED) {
      ok = 0;
    }
    p = end;
  }
  if (!ok || nruns == 0) goto done;
  for (; changed < nruns; ++changed) {
    if (!plat_mem_protect(runs[changed][0], runs[changed][1], PLAT_PROT_READ)) break;
  }
  if (changed < nruns) {
    bool undone = true;
    for (int i = 0; i < changed; ++i) undone = plat_mem_protect(runs[i][0], runs[i][1], PLAT_PROT_RW) && undone;
    if (undone) goto done;
    // Part of the region stays read-only: it counts as frozen, so the first write thaws it
    // through the fault hook instead of faulting with nothing to resolve it.
    rt_log("mem: a freeze of %#llx could not be undone; the region stays frozen", (unsigned long long)a);
  }
  __atomic_store_n(&M.frz[r], 1, __ATOMIC_RELAXED);
  M.nfrz.fetch_add(1, std::memory_order_relaxed);
  count(FRZ_FREEZES);
  result = 1;
done:
  plat_mutex_unlock(&M.frz_lock);
  return result;
}

int mem_freeze(u64 a) { return freeze_at(a, mem_now_ms()); }

int mem_frozen(u64 a) { return a < MEM_GUEST_TOP && __atomic_load_n(&M.frz[a >> 21], __ATOMIC_RELAXED); }

void mem_freeze_stats(u64 *frozen, u64 *freezes, u64 *fault_thaws, u64 *other_thaws) {
  *frozen = (u64)M.nfrz.load(std::memory_order_relaxed);
  *freezes = (u64)M.frz_count[FRZ_FREEZES].exchange(0);
  *fault_thaws = (u64)M.frz_count[FRZ_FAULT_THAWS].exchange(0);
  *other_thaws = (u64)(M.frz_count[FRZ_HOST_THAWS].exchange(0) + M.frz_count[FRZ_OTHER_THAWS].exchange(0));
}

// The fault hook (write faults): a write into a frozen region thaws it and runs again.
int thaw_fault(u64 addr) {
  if (addr >= MEM_GUEST_TOP || !(in_block(addr) || in_alias(addr))) return 0;
  plat_mutex_lock(&M.frz_lock);
  if (M.frz[addr >> 21]) {
    thaw_locked(addr >> 21, FRZ_FAULT_THAWS);
    plat_mutex_unlock(&M.frz_lock);
    return 1;
  }
  u64 end;
  int st = plat_mem_state(addr, addr + 1, &end);
  plat_mutex_unlock(&M.frz_lock);
  // Read-write by now: another thread thawed it meanwhile, so the write is simply retried.
  return st == PLAT_PROT_RW;
}

// Capture holds the page-protection lock across its own calls, between these two.
void mem_hold_layout(void) NO_THREAD_SAFETY_ANALYSIS { plat_mutex_lock(&M.frz_lock); }
void mem_release_layout(void) NO_THREAD_SAFETY_ANALYSIS { plat_mutex_unlock(&M.frz_lock); }

namespace {
i64 written(u64 addr, u64 size, u64 *pages, u64 max, int reset) {
  if (max == 0 || size == 0) return 0;
  if (!watched(addr, size)) return -1;
  return plat_mem_written(addr, size, pages, max, reset);
}
}  // namespace

i64 mem_written_pages(u64 addr, u64 size, u64 *pages, u64 max) { return written(addr, size, pages, max, 1); }
i64 mem_written_peek(u64 addr, u64 size, u64 *pages, u64 max) { return written(addr, size, pages, max, 0); }
