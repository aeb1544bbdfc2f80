// Write watch by write traps: committed read-write pages stay read-only until their first
// write, whose fault marks the page written and opens it; a reset closes it again.
#include <errno.h>
#include <string.h>
#include <sys/mman.h>

#include "platform/plat_log.h"
#include "platform/posix/vm/posix_vm_int.h"

namespace {

constexpr u64 kChunkPages = 512;  // 2 MiB

// Committed read-write and not written since the last reset.
inline bool clean(const PvmRes *r, u64 i) {
  return (r->pg[i] & (PG_STATE | PG_WRITTEN)) == PG_COMMITTED_RW;
}

}  // namespace

int pvm_trap_mark(PvmRes *r, u64 p0, u64 p1, u8 only_mask, u8 only_val) {
  PvmChange c = {0xFF, PG_WRITTEN, only_mask, only_val, false, false};
  return pvm_apply(r, p0, p1, c) == PVM_OK;
}

int pvm_trap_fault(u64 addr) {
  PvmRes *r = pvm_find(addr);
  if (!r || r->watch != PLAT_WATCH_TRAP) return 0;
  u64 p = (addr - r->base) / PVM_PAGE;
  pvm_lock(&r->lock);
  int handled = 0;
  u8 b = r->pg[p];
  if ((b & PG_STATE) == PG_COMMITTED_RW) {
    if (b & PG_WRITTEN) {
      // Another thread opened it meanwhile; make sure the kernel agrees.
      handled = mprotect((void *)(r->base + p * PVM_PAGE), PVM_PAGE, PROT_READ | PROT_WRITE) == 0;
    } else {
      PvmChange c = {0xFF, PG_WRITTEN, PG_STATE | PG_WRITTEN, PG_COMMITTED_RW, false, true};
      int k = pvm_apply(r, p, p + 1, c);
      if (k == PVM_OVER) {
        // Opening one page would split off more maps than the kernel allows: open the clean
        // run around it within its 2 MiB, or else the whole clean run. Pages opened this way
        // count as written: the watch may report more pages than were written, never fewer.
        u64 lo = p & ~(kChunkPages - 1);
        u64 hi = lo + kChunkPages < r->npages ? lo + kChunkPages : r->npages;
        u64 q0 = p, q1 = p + 1;
        while (q0 > lo && clean(r, q0 - 1)) q0--;
        while (q1 < hi && clean(r, q1)) q1++;
        k = pvm_apply(r, q0, q1, c);
        if (k == PVM_OVER) {
          while (q0 > 0 && clean(r, q0 - 1)) q0--;
          while (q1 < r->npages && clean(r, q1)) q1++;
          c.budgeted = false;
          k = pvm_apply(r, q0, q1, c);
        }
      }
      handled = k == PVM_OK;
    }
  }
  pvm_unlock(&r->lock);
  return handled;
}

i64 pvm_trap_written(PvmRes *r, u64 p0, u64 p1, u64 *pages, u64 max, int reset) {
  const u64 mask = 0x0808080808080808ull;  // PG_WRITTEN in each byte
  pvm_lock(&r->lock);
  u64 count = 0, last = p0;
  u64 i = p0;
  while (i < p1 && count < max) {
    if ((i & 7) == 0 && i + 8 <= p1) {
      u64 w;
      __builtin_memcpy(&w, r->pg + i, 8);
      if (!(w & mask)) {
        i += 8;
        continue;
      }
    }
    if (r->pg[i] & PG_WRITTEN) {
      pages[count++] = r->base + i * PVM_PAGE;
      last = i;
    }
    i++;
  }
  int k = PVM_OK;
  if (reset && count) {
    PvmChange c = {(u8)~PG_WRITTEN, 0, 0, 0, false, false};
    k = pvm_apply(r, p0, last + 1, c);
  }
  int err = errno;
  pvm_unlock(&r->lock);
  if (k != PVM_OK) {
    static std::atomic<u64> failures{0};
    if (pvm_log_due(&failures)) {
      plat_log("vm: resetting the write watch of %#llx+%#llx failed (%s); its pages stay written",
               (unsigned long long)(r->base + p0 * PVM_PAGE),
               (unsigned long long)((last + 1 - p0) * PVM_PAGE), strerror(err));
    }
  }
  return (i64)count;
}
