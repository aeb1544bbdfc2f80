// Changes to the page map of a reservation, carried over into the kernel's protections.
#include <errno.h>
#include <sys/mman.h>

#include "platform/posix/vm/posix_vm_int.h"

namespace {

std::atomic<i64> g_used{0};

inline u8 changed(const PvmChange &c, u8 b) {
  if ((b & c.only_mask) != c.only_val) return b;
  return (u8)((b & c.keep) | c.set);
}

// Kernel protection of page i, before (c == NULL) or after the change of [p0, p1).
inline int os_at(const PvmRes *r, u64 i, u64 p0, u64 p1, const PvmChange *c) {
  u8 b = r->pg[i];
  if (c && i >= p0 && i < p1) b = changed(*c, b);
  return pvm_os_prot(r, b);
}

// Places between two pages of different kernel protection that the change can affect.
i64 boundaries(const PvmRes *r, u64 p0, u64 p1, const PvmChange *c) {
  i64 n = 0;
  u64 lo = p0 > 0 ? p0 : 1;
  u64 hi = p1 < r->npages ? p1 : r->npages - 1;
  for (u64 i = lo; i <= hi; i++) {
    if (os_at(r, i - 1, p0, p1, c) != os_at(r, i, p0, p1, c)) n++;
  }
  return n;
}

// Sets pages of [p0, p1) whose kernel protection differs between from and to, in runs.
// Returns the page where a call failed, or p1.
u64 protect_runs(PvmRes *r, u64 p0, u64 p1, const PvmChange *from, const PvmChange *to) {
  u64 i = p0;
  while (i < p1) {
    int want = os_at(r, i, p0, p1, to);
    if (os_at(r, i, p0, p1, from) == want) {
      i++;
      continue;
    }
    // One call also covers pages in between that have that protection already.
    u64 j = i + 1, last = i;
    for (; j < p1 && os_at(r, j, p0, p1, to) == want; j++) {
      if (os_at(r, j, p0, p1, from) != want) last = j;
    }
    if (mprotect((void *)(r->base + i * PVM_PAGE), (last + 1 - i) * PVM_PAGE, pvm_prot_bits(want)) != 0) {
      return i;
    }
    i = j;
  }
  return p1;
}

}  // namespace

int pvm_prot_bits(int prot) {
  if (prot == PLAT_PROT_RW) return PROT_READ | PROT_WRITE;
  if (prot == PLAT_PROT_READ) return PROT_READ;
  return PROT_NONE;
}

i64 pvm_map_used(void) { return g_used.load(std::memory_order_relaxed); }
void pvm_map_add(i64 n) { g_used.fetch_add(n, std::memory_order_relaxed); }

int pvm_apply(PvmRes *r, u64 p0, u64 p1, PvmChange c) {
  if (p0 >= p1) return PVM_OK;
  i64 delta = boundaries(r, p0, p1, &c) - boundaries(r, p0, p1, nullptr);
  if (c.budgeted && delta > 0 && pvm_map_used() + delta > pvm_map_budget()) return PVM_OVER;

  u64 stop = protect_runs(r, p0, p1, nullptr, &c);
  if (stop != p1) {
    int err = errno;
    protect_runs(r, p0, stop, &c, nullptr);  // back to what it was
    errno = err;
    return PVM_FAILED;
  }

  for (u64 i = p0; i < p1;) {
    u8 o = r->pg[i], n = changed(c, o);
    bool arm = r->watch == PLAT_WATCH_KERNEL && !(o & PG_COMMITTED) && (n & PG_COMMITTED);
    bool zap = c.zap && (o & PG_COMMITTED);
    if (!arm && !zap) {
      i++;
      continue;
    }
    u64 j = i + 1;
    while (j < p1) {
      u8 oj = r->pg[j], nj = changed(c, oj);
      bool aj = r->watch == PLAT_WATCH_KERNEL && !(oj & PG_COMMITTED) && (nj & PG_COMMITTED);
      bool zj = c.zap && (oj & PG_COMMITTED);
      if (aj != arm || zj != zap) break;
      j++;
    }
    u64 a = r->base + i * PVM_PAGE, len = (j - i) * PVM_PAGE;
    if (zap) madvise((void *)a, len, MADV_DONTNEED);
    if (arm) pvm_uffd_arm(a, len);
    i = j;
  }

  for (u64 i = p0; i < p1; i++) r->pg[i] = changed(c, r->pg[i]);
  r->runs += delta;
  pvm_map_add(delta);
  return PVM_OK;
}
