// Commits, decommits and protection changes of guest memory, and lazy commit: with
// KZV_LAZY_COMMIT on, the game's heap and its mapped physical pages stay reserved until first
// touched, and a fault commits the 2 MiB around the touch.
#include "core/base/host.h"
#include "core/memory/mem_trap_int.h"

void thaw_range_locked(u64 a, u64 n, int why) {
  if (n == 0 || a >= MEM_GUEST_TOP) return;
  u64 last = a + n - 1;
  if (last >= MEM_GUEST_TOP || last < a) last = MEM_GUEST_TOP - 1;
  for (u64 r = a >> 21; r <= last >> 21; ++r) thaw_locked(r, why);
}

namespace {

// Commits every still-reserved stretch of [a, e).
void commit_reserved(u64 a, u64 e, const char *what) {
  while (a < e) {
    u64 end = e;
    int st = plat_mem_state(a, e, &end);
    if (end <= a) end = e;
    if (st == PLAT_MEM_RESERVED) commit(a, end - a, what);
    a = end;
  }
}

}  // namespace

void commit_locked(u64 a, u64 n, const char *what) {
  if (n == 0) return;
  untrap_range_locked(a, n);
  thaw_range_locked(a, n, FRZ_OTHER_THAWS);
  if (!plat_mem_commit(a, n)) {
    rt_fatal("memory: commit %s %#llx+%#llx failed", what, (unsigned long long)a, (unsigned long long)n);
  }
}

void decommit_locked(u64 a, u64 n, const char *what) {
  if (n == 0) return;
  untrap_range_locked(a, n);
  thaw_range_locked(a, n, FRZ_OTHER_THAWS);
  if (!plat_mem_decommit(a, n)) {
    rt_fatal("memory: decommit %s %#llx+%#llx failed", what, (unsigned long long)a, (unsigned long long)n);
  }
}

void commit(u64 a, u64 n, const char *what) {
  plat_mutex_lock(&M.frz_lock);
  commit_locked(a, n, what);
  plat_mutex_unlock(&M.frz_lock);
}

void decommit(u64 a, u64 n, const char *what) {
  plat_mutex_lock(&M.frz_lock);
  decommit_locked(a, n, what);
  plat_mutex_unlock(&M.frz_lock);
}

void protect(u64 a, u64 n, int prot, const char *what) {
  plat_mutex_lock(&M.frz_lock);
  untrap_range_locked(a, n);
  thaw_range_locked(a, n, FRZ_OTHER_THAWS);
  int ok = plat_mem_protect(a, n, prot);
  plat_mutex_unlock(&M.frz_lock);
  if (!ok) rt_fatal("memory: protect %s %#llx+%#llx failed", what, (unsigned long long)a, (unsigned long long)n);
}

void owned_commit_locked(u64 a, u64 n) {
  u64 e = a + n;
  if (e < a) e = ~0ull;
  u64 hb = M.L.heap.base, he = hb + M.heap_size;
  u64 s = a > hb ? a : hb, t = e < he ? e : he;
  if (s < t) commit_reserved(s, t, "heap");

  u64 ab = M.L.alias.base, ae = ab + M.L.alias.size;
  s = a > ab ? a : ab;
  t = e < ae ? e : ae;
  if (s >= t) return;
  for (u64 p = (s - ab) / MEM_PAGE, pe = (t - ab + MEM_PAGE - 1) / MEM_PAGE; p < pe;) {
    if (!M.alias_pages[p]) {
      ++p;
      continue;
    }
    u64 q = p;
    while (q < pe && M.alias_pages[q]) ++q;
    commit_reserved(ab + p * MEM_PAGE, ab + q * MEM_PAGE, "physical memory");
    p = q;
  }
}

int lazy_fault(u64 addr) {
  if (!M.lazy || !(in_block(addr) || in_alias(addr))) return 0;
  u64 end;
  if (plat_mem_state(addr, addr + 1, &end) != PLAT_MEM_RESERVED) return 0;
  plat_mutex_lock(&M.lock);
  owned_commit_locked(addr & ~(MEM_2M - 1), MEM_2M);
  plat_mutex_unlock(&M.lock);
  return plat_mem_state(addr, addr + 1, &end) >= 0;
}

void lazy_commit_range(u64 a, u64 n) {
  if (!M.lazy || n == 0) return;
  plat_mutex_lock(&M.lock);
  owned_commit_locked(a, n);
  plat_mutex_unlock(&M.lock);
}

void mem_commit_range(u64 a, u64 n) {
  if (n == 0) return;
  lazy_commit_range(a, n);
  // The kernel cannot read an inaccessible trapped page: it is filled first.
  if (!trap_marks_pending()) return;
  plat_mutex_lock(&M.frz_lock);
  untrap_range_locked(a, n);
  plat_mutex_unlock(&M.frz_lock);
}

// Its callers hold the page-protection lock through mem_hold_layout, out of the analysis' sight.
void mem_thaw_regions_locked(u64 a, u64 n) NO_THREAD_SAFETY_ANALYSIS {
  thaw_range_locked(a, n, FRZ_HOST_THAWS);
}

// Ready for a write by host code, the kernel's included: committed, thawed, and (for pages whose
// writes are tracked by read-only traps, which the kernel cannot take) counted as written now.
void mem_thaw(u64 a, u64 n) {
  mem_commit_range(a, n);
  plat_mutex_lock(&M.frz_lock);
  thaw_range_locked(a, n, FRZ_HOST_THAWS);
  int ok = n == 0 || !watched(a, n) || plat_mem_prepare_write(a, n);
  plat_mutex_unlock(&M.frz_lock);
  if (!ok) rt_fatal("memory: preparing %#llx+%#llx for a host write failed", (unsigned long long)a, (unsigned long long)n);
}
