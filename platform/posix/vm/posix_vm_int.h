// Private to the POSIX virtual-memory sources: reservations and their page-state maps.
#pragma once

#include <atomic>

#include "platform/plat_vm.h"

constexpr u64 PVM_PAGE = 4096;
// Addresses at or above this are outside any process's user space.
constexpr u64 PVM_USER_TOP = 0x7ffffffff000ull;

// Page-aligned [*a, *e) covering [addr, addr+n); false when it wraps or leaves user space.
inline bool pvm_page_range(u64 addr, u64 n, u64 *a, u64 *e) {
  if (addr + n < addr || addr + n > PVM_USER_TOP) return false;
  *a = addr & ~(PVM_PAGE - 1);
  *e = (addr + n + PVM_PAGE - 1) & ~(PVM_PAGE - 1);
  return true;
}

// One byte per page of a reservation. Reserved pages are 0, so a fresh map needs no filling.
constexpr u8 PG_PROT = 0x03;       // protection of a committed page (PLAT_PROT_*)
constexpr u8 PG_COMMITTED = 0x04;
constexpr u8 PG_STATE = 0x07;      // what plat_mem_state reports
constexpr u8 PG_WRITTEN = 0x08;    // trap back end: written since the last reset
constexpr u8 PG_COMMITTED_RW = PG_COMMITTED | (u8)PLAT_PROT_RW;

// A short spin lock: it is taken inside the fault handler, where no sleeping lock may be used,
// and its holders only touch the page map and make system calls.
struct PvmLock {
  std::atomic<u32> v{0};
};
void pvm_lock(PvmLock *l);
void pvm_unlock(PvmLock *l);

struct PvmRes {
  u64 base, size, npages;
  u8 *pg;     // page map, npages bytes
  int watch;  // 0, PLAT_WATCH_TRAP or PLAT_WATCH_KERNEL
  PvmLock lock;
  i64 runs;   // memory maps the kernel keeps for this reservation (runs of one protection)
};

// The reservation holding addr, or NULL. Lock-free: reservations are never removed.
PvmRes *pvm_find(u64 addr);
// The reservation holding all of [addr, addr+n) (n > 0), or NULL.
PvmRes *pvm_find_range(u64 addr, u64 n);
// Whether [a, e) meets any reservation.
bool pvm_overlaps(u64 a, u64 e);
// The reservations in the order they were made: pvm_at(i) for i below pvm_count().
int pvm_count(void);
PvmRes *pvm_at(int i);

// The protection the kernel has for a page byte of r. The trap back end keeps committed
// read-write pages read-only until they are written.
inline int pvm_os_prot(const PvmRes *r, u8 b) {
  if (!(b & PG_COMMITTED)) return PLAT_PROT_NONE;
  int p = b & PG_PROT;
  if (p == PLAT_PROT_RW && r->watch == PLAT_WATCH_TRAP && !(b & PG_WRITTEN)) return PLAT_PROT_READ;
  return p;
}
// PROT_* bits of a protection code.
int pvm_prot_bits(int prot);

// A change of page bytes: pages with (old & only_mask) == only_val become (old & keep) | set.
struct PvmChange {
  u8 keep, set;
  u8 only_mask, only_val;
  bool zap;       // drop the contents of pages that were committed (decommit)
  bool budgeted;  // refuse when the memory-map budget would be exceeded
};
enum : int { PVM_OK = 1, PVM_FAILED = 0, PVM_OVER = -1 };
// Applies a change to pages [p0, p1) of r, with the kernel protections that follow from it.
// Caller holds r->lock. PVM_OK; PVM_OVER (nothing changed) when budgeted and over the budget;
// PVM_FAILED (nothing changed) when the kernel refused.
int pvm_apply(PvmRes *r, u64 p0, u64 p1, PvmChange c);

// vm.max_map_count, and the number of memory maps the reservations may use together.
i64 pvm_map_max(void);
i64 pvm_map_budget(void);
// Memory maps the reservations use now, and a change of that count.
i64 pvm_map_used(void);
void pvm_map_add(i64 n);

// A cached descriptor of a /proc/self file, opened again in a forked child; -1 on failure.
int pvm_proc_fd(const char *path, int flags, std::atomic<u64> *cache);

// Logs at most a few lines per call site: the first, then each time the count doubles.
bool pvm_log_due(std::atomic<u64> *count);

// Write watch, trap back end (posix_watch_trap.cpp).
int pvm_trap_fault(u64 addr);
i64 pvm_trap_written(PvmRes *r, u64 p0, u64 p1, u64 *pages, u64 max, int reset);
int pvm_trap_mark(PvmRes *r, u64 p0, u64 p1, u8 only_mask, u8 only_val);

// Write watch, kernel back end (posix_watch_uffd.cpp).
const char *pvm_uffd_unavailable(void);
int pvm_uffd_attach(u64 addr, u64 n);
void pvm_uffd_arm(u64 addr, u64 n);
i64 pvm_uffd_written(PvmRes *r, u64 p0, u64 p1, u64 *pages, u64 max, int reset);

// Installs the fault handler once (posix_fault_hooks.cpp).
void pvm_fault_handler_needed(void);

// Test seam: with on non-zero, plat_mem_poke writes nothing and fails, as on a host that forbids
// writing past a page's protection.
void pvm_poke_refuse(int on);
