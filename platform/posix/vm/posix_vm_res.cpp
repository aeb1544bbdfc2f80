// Reservations at fixed addresses: reserve, commit, decommit, protect, fresh memory.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sched.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "platform/plat_log.h"
#include "platform/posix/vm/posix_vm_int.h"

namespace {

// Reserves address ranges at the places the caller names and keeps one byte of state per page for
// each. Commit, decommit, protect and replace widen their range to whole pages, find the one
// reservation that holds it, and under its lock hand a page-byte change to pvm_apply, which moves
// kernel protections and page map together. New records are appended to a fixed table under
// g_table_lock and published through g_nres, so lookups need no lock.
constexpr int kMaxRes = 1024;
PvmRes *g_res[kMaxRes];
std::atomic<int> g_nres{0};
PvmLock g_table_lock;

u64 round_up(u64 n) { return (n + PVM_PAGE - 1) & ~(PVM_PAGE - 1); }

// Gives a new reservation its record of anonymous memory before anything splits it, so that the
// maps later split off share that record and merge again when their protections meet. (A map
// that first gets one at its own first write can never merge with its neighbours again.)
void prime(u64 addr) {
  if (mprotect((void *)addr, PVM_PAGE, PROT_READ | PROT_WRITE) != 0) return;
  *(volatile u8 *)addr = 0;
  madvise((void *)addr, PVM_PAGE, MADV_DONTNEED);
  mprotect((void *)addr, PVM_PAGE, PROT_NONE);
}

// An empty only_mask matches each page, so committing a page already committed read-only makes it
// read-write again and keeps its contents. PG_WRITTEN survives; without it a trap-watched page
// stays read-only in the kernel until its first write.
constexpr PvmChange kCommit = {PG_WRITTEN, PG_COMMITTED_RW, 0, 0, false, false};
// Keeping no bits turns the page back to reserved, and zap drops its contents, so a later commit
// finds zeros.
constexpr PvmChange kDecommit = {0, 0, 0, 0, true, false};

// Commit or decommit of a range that lies in one reservation.
int change_range(u64 addr, u64 n, PvmChange c, const char *what) {
  if (n == 0) return 1;
  u64 a, e;
  // Partial pages count whole: 0x20 bytes at 0x1ff0 become [0x1000, 0x3000), so a decommit of them
  // empties both pages.
  PvmRes *r = pvm_page_range(addr, n, &a, &e) ? pvm_find_range(a, e - a) : nullptr;
  if (!r) return 0;
  pvm_lock(&r->lock);
  int k = pvm_apply(r, (a - r->base) / PVM_PAGE, (e - r->base) / PVM_PAGE, c);
  int err = errno;
  pvm_unlock(&r->lock);
  if (k == PVM_OK) return 1;
  plat_log("vm: %s %#llx+%#llx failed: %s", what, (unsigned long long)a, (unsigned long long)(e - a),
           strerror(err));
  return 0;
}

}  // namespace

// Not recursive: a thread that takes the same lock twice spins forever. Waiters poll with a plain
// load and try the exchange only when the lock looks free; after 64 rounds they yield, so that a
// preempted holder can run.
void pvm_lock(PvmLock *l) {
  for (int i = 0;; i++) {
    if (l->v.load(std::memory_order_relaxed) == 0 && l->v.exchange(1, std::memory_order_acquire) == 0) {
      return;
    }
    if (i < 64) {
      __builtin_ia32_pause();
    } else {
      sched_yield();
    }
  }
}

void pvm_unlock(PvmLock *l) { l->v.store(0, std::memory_order_release); }

PvmRes *pvm_find(u64 addr) {
  int n = g_nres.load(std::memory_order_acquire);
  for (int i = 0; i < n; i++) {
    PvmRes *r = g_res[i];
    // One unsigned comparison tests both ends: an addr below base wraps to a huge difference. With
    // base 0x10000 and size 0x2000, 0x11fff gives 0x1fff and matches, 0x12000 does not.
    if (addr - r->base < r->size) return r;
  }
  return nullptr;
}

int pvm_count(void) { return g_nres.load(std::memory_order_acquire); }
// No bounds check: i must be below a count already read from pvm_count, whose acquire load makes
// the entry visible.
PvmRes *pvm_at(int i) { return g_res[i]; }

bool pvm_overlaps(u64 a, u64 e) {
  int n = pvm_count();
  for (int i = 0; i < n; i++) {
    if (a < g_res[i]->base + g_res[i]->size && g_res[i]->base < e) return true;
  }
  return false;
}

PvmRes *pvm_find_range(u64 addr, u64 n) {
  PvmRes *r = pvm_find(addr);
  // A range that crosses from one reservation into an adjacent one gets NULL, though both ends are
  // reserved.
  if (!r || n == 0 || addr + n < addr || addr + n > r->base + r->size) return nullptr;
  return r;
}

i64 pvm_map_max(void) {
  static std::atomic<i64> max{0};
  i64 m = max.load(std::memory_order_relaxed);
  if (m) return m;
  m = 65530;  // the kernel's default
  int fd = open("/proc/sys/vm/max_map_count", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[32];
    ssize_t k = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (k > 0) {
      buf[k] = 0;
      i64 v = strtoll(buf, nullptr, 10);
      if (v > 0) m = v;
    }
  }
  max.store(m, std::memory_order_relaxed);
  return m;
}

i64 pvm_map_budget(void) {
  // Leave the rest of the process (libraries, thread stacks, heaps, device mappings) room.
  i64 m = pvm_map_max();
  // 65530 leaves 16382 maps free and gives a budget of 49148; from 65536 upwards the share left
  // free stays at 16384.
  return m - (m / 4 < 16384 ? m / 4 : 16384);
}

bool pvm_log_due(std::atomic<u64> *count) {
  u64 n = count->fetch_add(1, std::memory_order_relaxed) + 1;
  return (n & (n - 1)) == 0;
}

int plat_mem_reserve(u64 addr, u64 n, int watch) {
  if (n == 0 || addr % PVM_PAGE || addr + n < addr || addr + n > PVM_USER_TOP) return 0;
  u64 size = round_up(n);
  // MAP_FIXED_NOREPLACE makes the call fail where something is already mapped, instead of
  // replacing it.
  void *p = mmap((void *)addr, size, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == MAP_FAILED) return 0;
  if ((u64)p != addr) {  // a kernel that takes the address only as a hint
    munmap(p, size);
    return 0;
  }
  prime(addr);
  int kind = watch ? plat_mem_watch_backend() : 0;
  if (kind == PLAT_WATCH_KERNEL && !pvm_uffd_attach(addr, size)) {
    plat_log("vm: the kernel refused write protection for %#llx+%#llx (%s); trapping writes instead",
             (unsigned long long)addr, (unsigned long long)size, strerror(errno));
    kind = PLAT_WATCH_TRAP;
  }
  // Trap-watched pages stay read-only after commit, so the handler must be in place before the
  // first write to them.
  if (kind == PLAT_WATCH_TRAP) pvm_fault_handler_needed();

  u64 npages = size / PVM_PAGE;
  // Record and page map share one mapping, the map starting on the next page boundary. A 1 GiB
  // reservation has 262144 pages and so a 256 KiB map, whose fresh zeros already mean reserved.
  u64 head = round_up(sizeof(PvmRes));
  void *m = mmap(nullptr, head + npages, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) {
    munmap(p, size);
    plat_log("vm: no memory for the page map of %#llx+%#llx", (unsigned long long)addr,
             (unsigned long long)size);
    return 0;
  }
  PvmRes *r = new (m) PvmRes;
  r->base = addr;
  r->size = size;
  r->npages = npages;
  r->pg = (u8 *)m + head;
  r->watch = kind;
  r->runs = 1;

  pvm_lock(&g_table_lock);
  int i = g_nres.load(std::memory_order_relaxed);
  if (i < kMaxRes) {
    g_res[i] = r;
    // The slot is filled before the count is released, so a reader that sees i + 1 also sees a
    // complete record.
    g_nres.store(i + 1, std::memory_order_release);
  }
  pvm_unlock(&g_table_lock);
  if (i >= kMaxRes) {
    munmap(m, head + npages);
    munmap(p, size);
    plat_log("vm: more than %d reservations; %#llx+%#llx refused", kMaxRes, (unsigned long long)addr,
             (unsigned long long)size);
    return 0;
  }
  pvm_map_add(1);
  return 1;
}

void *plat_mem_alloc(size_t n) {
  if (n == 0) return nullptr;
  void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

int plat_mem_commit(u64 addr, u64 n) { return change_range(addr, n, kCommit, "commit"); }

int plat_mem_decommit(u64 addr, u64 n) { return change_range(addr, n, kDecommit, "decommit"); }

int plat_mem_protect(u64 addr, u64 n, int prot) {
  if (n == 0) return 1;
  u64 a, e;
  if (!pvm_page_range(addr, n, &a, &e)) return 0;
  if (prot != PLAT_PROT_RW && prot != PLAT_PROT_READ) prot = PLAT_PROT_NONE;
  PvmRes *r = pvm_find_range(a, e - a);
  if (!r) {
    if (pvm_overlaps(a, e)) return 0;  // partly inside a reservation
    return mprotect((void *)a, e - a, pvm_prot_bits(prot)) == 0;
  }
  u64 p0 = (a - r->base) / PVM_PAGE, p1 = (e - r->base) / PVM_PAGE;
  // Committed and written bits are kept. Only a change away from read-write can be refused for the
  // map budget.
  PvmChange c = {(u8)~PG_PROT, (u8)prot, 0, 0, false, prot != PLAT_PROT_RW};
  pvm_lock(&r->lock);
  int k = PVM_FAILED;
  bool all_committed = true;
  // One uncommitted page fails the whole call before anything changes; otherwise protection bits
  // would land on a reserved page.
  for (u64 i = p0; i < p1; i++) {
    if (!(r->pg[i] & PG_COMMITTED)) {
      all_committed = false;
      break;
    }
  }
  if (all_committed) k = pvm_apply(r, p0, p1, c);
  int err = errno;
  pvm_unlock(&r->lock);
  if (k == PVM_OVER) {
    static std::atomic<u64> refusals{0};
    if (pvm_log_due(&refusals)) {
      plat_log("vm: protecting %#llx+%#llx refused: the reservations use %lld memory maps, the most "
               "they may under vm.max_map_count %lld (%llu refusals so far)",
               (unsigned long long)a, (unsigned long long)(e - a), (long long)pvm_map_used(),
               (long long)pvm_map_max(), (unsigned long long)refusals.load());
    }
  } else if (k == PVM_FAILED && all_committed) {
    plat_log("vm: protect %#llx+%#llx failed: %s", (unsigned long long)a, (unsigned long long)(e - a),
             strerror(err));
  }
  return k == PVM_OK;
}

int plat_mem_replace_anon(u64 addr, u64 n) {
  u64 a, e;
  PvmRes *r = n && pvm_page_range(addr, n, &a, &e) ? pvm_find_range(a, e - a) : nullptr;
  if (!r) return 0;
  pvm_lock(&r->lock);
  int k = PVM_FAILED;
  // MAP_FIXED discards the old pages at once, so their contents are gone even if a later step
  // fails.
  void *p = mmap((void *)a, e - a, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  if (p != MAP_FAILED) {
    u64 p0 = (a - r->base) / PVM_PAGE, p1 = (e - r->base) / PVM_PAGE;
    // The fresh mapping is what a decommitted range is; then it is committed like any other.
    PvmChange to_reserved = {0, 0, 0, 0, false, false};
    // The page bytes still describe the old mapping. Were they not cleared first, the commit would
    // take read-write pages as already right, skip their mprotect and leave them PROT_NONE.
    k = pvm_apply(r, p0, p1, to_reserved);
    // The new mapping does not inherit the old one's registration, so it is attached again before
    // the commit arms its pages.
    if (k == PVM_OK && r->watch == PLAT_WATCH_KERNEL && !pvm_uffd_attach(a, e - a)) k = PVM_FAILED;
    if (k == PVM_OK) k = pvm_apply(r, p0, p1, kCommit);
  }
  int err = errno;
  pvm_unlock(&r->lock);
  if (k == PVM_OK) return 1;
  plat_log("vm: fresh memory over %#llx+%#llx failed: %s", (unsigned long long)a,
           (unsigned long long)(e - a), strerror(err));
  return 0;
}
