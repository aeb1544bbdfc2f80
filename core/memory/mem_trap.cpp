// Read traps: the GPU's bytes for a guest range stay in a host buffer, the whole read-write pages
// of the range are made inaccessible, and each page is filled (written past its protection) only
// when something touches it or something else needs it. Pages never touched are never copied.
#include <cstdlib>

#include "core/base/host.h"
#include "core/memory/mem_early_int.h"

TrapState T;

namespace {

struct TrapSrc {
  u64 lo, hi;      // page-aligned guest range
  const u8 *src;   // the host bytes for lo
};

// The newest record that covers a page is its source, so removals keep the order.
TrapSrc *tsrc GUARDED_BY(M.frz_lock);
i64 ntsrc GUARDED_BY(M.frz_lock);
i64 ctsrc GUARDED_BY(M.frz_lock);

constexpr u64 kMarkBytes = MEM_GUEST_TOP / MEM_PAGE;  // 128 MiB

void poke_or_die(u64 a, const void *src, u64 n) {
  if (!plat_mem_poke(a, src, n)) {
    rt_fatal("memory: copying %#llx+%#llx back failed", (unsigned long long)a, (unsigned long long)n);
  }
}

bool record_live_locked(const TrapSrc &r) REQUIRES(M.frz_lock) {
  for (u64 p = r.lo; p < r.hi; p += MEM_PAGE) {
    if (mark_of(p) == MARK_READ) return true;
  }
  return false;
}

// Removes the records for which drop is true, keeping the others in order.
template <class F>
void remove_records_locked(F drop) REQUIRES(M.frz_lock) {
  i64 k = 0;
  for (i64 i = 0; i < ntsrc; ++i) {
    if (!drop(tsrc[i])) tsrc[k++] = tsrc[i];
  }
  ntsrc = k;
}

void add_record_locked(u64 lo, u64 hi, const u8 *src) REQUIRES(M.frz_lock) {
  for (i64 i = 0; i < ntsrc; ++i) {
    if (tsrc[i].lo == lo && tsrc[i].hi == hi && tsrc[i].src == src) return;
  }
  if (ntsrc == ctsrc && ntsrc >= 64) remove_records_locked([](const TrapSrc &r) NO_THREAD_SAFETY_ANALYSIS { return !record_live_locked(r); });
  if (ntsrc == ctsrc) {
    i64 c = ctsrc ? ctsrc * 2 : 16;
    auto *grown = static_cast<TrapSrc *>(realloc(tsrc, (size_t)c * sizeof(TrapSrc)));
    if (!grown) rt_fatal("memory: out of memory");
    tsrc = grown;
    ctsrc = c;
  }
  tsrc[ntsrc++] = {lo, hi, src};
}

// A page only partly in the range: a pending fill would later cover the new bytes, so it is
// filled first; a page that is only reserved holds nothing to write to.
void poke_partial_locked(u64 a, const u8 *src, u64 n) REQUIRES(M.frz_lock) {
  if (n == 0) return;
  u64 page = a & ~(MEM_PAGE - 1), end;
  if (mark_of(page) == MARK_READ) fill_locked(page, TRAP_OTHER_FILLS);
  if (plat_mem_state(page, page + MEM_PAGE, &end) == PLAT_MEM_RESERVED) return;
  poke_or_die(a, src, n);
}

// Pokes the pages of [p, e) that carry no read trap (their contents become the GPU's).
void poke_unmarked_locked(u64 p, u64 e, const u8 *src_at_p) REQUIRES(M.frz_lock) {
  while (p < e) {
    if (mark_of(p) == MARK_READ) {
      p += MEM_PAGE;
      continue;
    }
    u64 q = p;
    while (q < e && mark_of(q) != MARK_READ) q += MEM_PAGE;
    poke_or_die(p, src_at_p, q - p);
    src_at_p += q - p;
    p = q;
  }
}

void trap_run_locked(u64 p, u64 e, const u8 *src) REQUIRES(M.frz_lock) {
  for (u64 q = p; q < e; q += MEM_PAGE) set_mark_locked(q, MARK_READ);
  if (!plat_mem_protect(p, e - p, PLAT_PROT_NONE)) {
    for (u64 q = p; q < e; q += MEM_PAGE) set_mark_locked(q, MARK_NONE);
    poke_or_die(p, src, e - p);
    return;
  }
  i64 pages = (i64)((e - p) / MEM_PAGE);
  T.nread.fetch_add(pages, std::memory_order_relaxed);
  T.count[TRAP_PAGES].fetch_add(pages, std::memory_order_relaxed);
}

}  // namespace

int mem_trap_init(void) {
  int ok = T.ok.load(std::memory_order_acquire);
  if (ok >= 0) return ok;
  plat_mutex_lock(&M.frz_lock);
  ok = T.ok.load(std::memory_order_relaxed);
  if (ok < 0) {
    auto *marks = static_cast<u8 *>(plat_mem_alloc(kMarkBytes));
    volatile u8 probe = 0x5a;
    u8 copy = probe;
    ok = marks && plat_mem_poke((u64)(uintptr_t)&probe, &copy, 1) ? 1 : 0;
    if (marks) T.marks.store(marks, std::memory_order_release);
    T.ok.store(ok, std::memory_order_release);
    rt_log("mem: read traps %s", ok ? "on: GPU writes reach guest memory when the game touches them"
                                    : "unavailable: GPU writes are copied back at the fence");
  }
  plat_mutex_unlock(&M.frz_lock);
  return ok;
}

void fill_locked(u64 page, int why) {
  const TrapSrc *r = nullptr;
  for (i64 i = ntsrc - 1; i >= 0 && !r; --i) {
    if (tsrc[i].lo <= page && page < tsrc[i].hi) r = &tsrc[i];
  }
  if (!r || !plat_mem_poke(page, r->src + (page - r->lo), MEM_PAGE) || !plat_mem_protect(page, MEM_PAGE, PLAT_PROT_RW)) {
    rt_fatal("memory: filling the trapped page %#llx failed", (unsigned long long)page);
  }
  set_mark_locked(page, MARK_NONE);
  T.nread.fetch_sub(1, std::memory_order_relaxed);
  T.count[why].fetch_add(1, std::memory_order_relaxed);
  mem_early_filled_locked(page, why == TRAP_TOUCH_FILLS);
}

int mem_trap(u64 a, u64 n, const void *src_v) {
  if (n == 0 || !watched(a, n) || !mem_trap_init()) return 0;
  const u8 *src = static_cast<const u8 *>(src_v);
  // Heap pages that lazy commit left reserved must hold the bytes too.
  lazy_commit_range(a, n);
  plat_mutex_lock(&M.frz_lock);
  thaw_range_locked(a, n, FRZ_HOST_THAWS);
  base_fill_range_locked(a, n);
  early_release_range_locked(a, n);
  u64 lo = (a + MEM_PAGE - 1) & ~(MEM_PAGE - 1), hi = (a + n) & ~(MEM_PAGE - 1);
  if (lo >= hi) {
    // No whole page: at most two partial ones.
    u64 split = lo < a + n ? lo : a + n;
    poke_partial_locked(a, src, split - a);
    poke_partial_locked(split, src + (split - a), a + n - split);
    plat_mutex_unlock(&M.frz_lock);
    return 1;
  }
  poke_partial_locked(a, src, lo - a);
  poke_partial_locked(hi, src + (hi - a), a + n - hi);
  for (u64 p = lo; p < hi;) {
    u64 end = hi;
    int st = plat_mem_state(p, hi, &end);
    if (end <= p || end > hi) end = hi;
    const u8 *at = src + (p - a);
    if (st == PLAT_PROT_RW) {
      trap_run_locked(p, end, at);
    } else if (st == PLAT_PROT_NONE) {
      poke_unmarked_locked(p, end, at);
    } else if (st == PLAT_PROT_READ) {
      poke_or_die(p, at, end - p);
    }
    p = end;
  }
  add_record_locked(lo, hi, src + (lo - a));
  plat_mutex_unlock(&M.frz_lock);
  return 1;
}

void untrap_range_locked(u64 a, u64 n) {
  if (n == 0 || !trap_marks_pending()) return;
  u64 e = a + n;
  if (e < a || e > MEM_GUEST_TOP) e = MEM_GUEST_TOP;
  for (u64 p = a & ~(MEM_PAGE - 1); p < e; p += MEM_PAGE) {
    if (!trap_marks_pending()) break;
    u8 m = mark_of(p);
    if (m == MARK_BASE) mem_base_fill_locked(p);
    if (m == MARK_EARLY) (void)mem_early_release_locked(p, 0);
    if (m == MARK_READ) fill_locked(p, TRAP_OTHER_FILLS);
  }
}

void mem_untrap(u64 a, u64 n) {
  if (n == 0 || T.ok.load(std::memory_order_acquire) != 1) return;
  plat_mutex_lock(&M.frz_lock);
  untrap_range_locked(a, n);
  u64 e = a + n < a ? ~0ull : a + n;
  remove_records_locked([a, e](const TrapSrc &r) { return a <= r.lo && r.hi <= e; });
  plat_mutex_unlock(&M.frz_lock);
}

int mem_trapped(u64 a) { return mark_of(a & ~(MEM_PAGE - 1)) == MARK_READ; }

void mem_trap_stats(i64 *now, i64 *trapped_pages, i64 *access_fills, i64 *other_fills) {
  *now = T.nread.load(std::memory_order_relaxed);
  *trapped_pages = T.count[TRAP_PAGES].exchange(0);
  *access_fills = T.count[TRAP_TOUCH_FILLS].exchange(0);
  *other_fills = T.count[TRAP_OTHER_FILLS].exchange(0);
}

int trap_fault(u64 addr) {
  if (addr >= MEM_GUEST_TOP || !T.marks.load(std::memory_order_acquire) || !(in_block(addr) || in_alias(addr))) return 0;
  u64 page = addr & ~(MEM_PAGE - 1), end;
  plat_mutex_lock(&M.frz_lock);
  u8 m = mark_of(page);
  if (m == MARK_READ) fill_locked(page, TRAP_TOUCH_FILLS);
  if (m == MARK_BASE) mem_base_fill_locked(page);
  u64 fence = m == MARK_EARLY ? mem_early_release_locked(addr, 1) : 0;
  // Unmarked: another thread resolved it meanwhile when the access is allowed by now.
  int st = m != MARK_NONE ? PLAT_PROT_RW : plat_mem_state(page, page + MEM_PAGE, &end);
  plat_mutex_unlock(&M.frz_lock);
  // The wait for the GPU holds up no other thread's faults.
  if (fence) mem_early_wait(fence);
  return m != MARK_NONE || st == PLAT_PROT_RW || (!plat_fault_write && st == PLAT_PROT_READ);
}

int access_fault(u64 addr) { return lazy_fault(addr) || trap_fault(addr); }

i64 mem_trap_records(void) {
  plat_mutex_lock(&M.frz_lock);
  i64 n = ntsrc;
  plat_mutex_unlock(&M.frz_lock);
  return n;
}
