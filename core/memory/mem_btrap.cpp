// Base traps: the clean read-write pages of a range are made read-only so that the first write
// to each is reported to a hook, which learns which pages of the range the game changes.
#include "core/base/host.h"
#include "core/memory/mem_trap_int.h"

namespace {

// Base-traps the unmarked pages of the read-write run [p, e), setting their bits from lo.
void trap_run_locked(u64 p, u64 e, u64 lo, u64 *bits) REQUIRES(M.frz_lock) {
  while (p < e) {
    if (mark_of(p) != MARK_NONE) {
      p += MEM_PAGE;
      continue;
    }
    u64 q = p;
    while (q < e && mark_of(q) == MARK_NONE) q += MEM_PAGE;
    // Marked before the protection changes, so a write that faults at once already finds
    // MARK_BASE.
    for (u64 r = p; r < q; r += MEM_PAGE) set_mark_locked(r, MARK_BASE);
    if (plat_mem_protect(p, q - p, PLAT_PROT_READ)) {
      for (u64 r = p; r < q; r += MEM_PAGE) {
        // A page 65 pages past lo sets bit 1 of bits[1].
        u64 bit = (r - lo) / MEM_PAGE;
        bits[bit / 64] |= 1ull << (bit % 64);
      }
      T.nbase.fetch_add((i64)((q - p) / MEM_PAGE), std::memory_order_relaxed);
    } else {
      // The bits of these pages stay clear, so the caller can tell that they are not trapped.
      for (u64 r = p; r < q; r += MEM_PAGE) set_mark_locked(r, MARK_NONE);
    }
    p = q;
  }
}

}  // namespace

void mem_base_hook(MemBaseHook fn) { T.hook.store(fn, std::memory_order_release); }

i64 mem_base_pages(void) { return T.nbase.load(std::memory_order_relaxed); }

// Needs frz_lock held and a page marked MARK_BASE. The hook runs before the page becomes writable,
// so the write that faulted has not landed yet.
void mem_base_fill_locked(u64 page) {
  if (MemBaseHook fn = T.hook.load(std::memory_order_acquire)) fn(page);
  if (!plat_mem_protect(page, MEM_PAGE, PLAT_PROT_RW)) {
    rt_fatal("memory: giving back the base-trapped page %#llx failed", (unsigned long long)page);
  }
  set_mark_locked(page, MARK_NONE);
  T.nbase.fetch_sub(1, std::memory_order_relaxed);
}

// Partly covered pages count: a 0x1800 with n 0x1000 looks at pages 0x1000 and 0x2000. The walk
// stops early once no trapped page is left anywhere.
void base_fill_range_locked(u64 a, u64 n) {
  if (n == 0 || T.nbase.load(std::memory_order_relaxed) == 0) return;
  u64 e = a + n;
  if (e < a || e > MEM_GUEST_TOP) e = MEM_GUEST_TOP;
  for (u64 p = a & ~(MEM_PAGE - 1); p < e && T.nbase.load(std::memory_order_relaxed) > 0; p += MEM_PAGE) {
    if (mark_of(p) == MARK_BASE) mem_base_fill_locked(p);
  }
}

// bits needs one word for every 64 pages or part of them; a range shorter than a page returns 0
// with bits untouched. A result of 1 does not promise a trapped page: the bits tell which ones
// are.
int mem_base_trap(u64 lo, u64 hi, u64 *bits) {
  if (hi <= lo || hi - lo < MEM_PAGE) return 0;
  u64 pages = (hi - lo) / MEM_PAGE;
  for (u64 i = 0; i < (pages + 63) / 64; ++i) bits[i] = 0;
  if (!watched(lo, hi - lo) || !mem_trap_init()) return 0;
  // Whole pages only: a bit stands for the page at lo + 4096 * i.
  u64 first = (lo + MEM_PAGE - 1) & ~(MEM_PAGE - 1);
  // For lo 0x1800 and hi 0x4800 the candidates are pages 0x2000 and 0x3000, and bit 0 is page
  // 0x2000.
  u64 last = hi & ~(MEM_PAGE - 1);
  plat_mutex_lock(&M.frz_lock);
  thaw_range_locked(lo, hi - lo, FRZ_HOST_THAWS);
  for (u64 p = first; p < last;) {
    u64 end = last;
    int st = plat_mem_state(p, last, &end);
    if (end <= p || end > last) end = last;
    if (st == PLAT_PROT_RW) trap_run_locked(p, end, first, bits);
    p = end;
  }
  plat_mutex_unlock(&M.frz_lock);
  return 1;
}

// Gives the pages back without calling the hook, so they are not reported as changed.
void mem_base_release(u64 lo, u64 hi) {
  if (hi <= lo || !T.marks.load(std::memory_order_acquire) || T.nbase.load(std::memory_order_relaxed) == 0) return;
  plat_mutex_lock(&M.frz_lock);
  u64 e = hi > MEM_GUEST_TOP ? MEM_GUEST_TOP : hi;
  for (u64 p = lo & ~(MEM_PAGE - 1); p < e;) {
    if (mark_of(p) != MARK_BASE) {
      p += MEM_PAGE;
      continue;
    }
    u64 q = p;
    while (q < e && mark_of(q) == MARK_BASE) q += MEM_PAGE;
    if (!plat_mem_protect(p, q - p, PLAT_PROT_RW)) {
      rt_fatal("memory: releasing base-trapped %#llx+%#llx failed", (unsigned long long)p, (unsigned long long)(q - p));
    }
    // Cleared only after write access is back: a write that faults before then still finds
    // MARK_BASE.
    for (u64 r = p; r < q; r += MEM_PAGE) set_mark_locked(r, MARK_NONE);
    T.nbase.fetch_sub((i64)((q - p) / MEM_PAGE), std::memory_order_relaxed);
    p = q;
  }
  plat_mutex_unlock(&M.frz_lock);
}
