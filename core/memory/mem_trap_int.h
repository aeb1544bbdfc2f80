// Inside guest memory: the page marks that read traps and base traps share, and their
// resolution under the page-protection lock.
#pragma once

#include <atomic>

#include "core/memory/mem_trap.h"
#include "core/memory/memory_int.h"

// One byte per 4 KiB page below 2^39.
enum : u8 { MARK_NONE = 0, MARK_READ = 1, MARK_EARLY = 2, MARK_BASE = 3 };
// Counters of mem_trap_stats.
enum : int { TRAP_PAGES = 0, TRAP_TOUCH_FILLS = 1, TRAP_OTHER_FILLS = 2 };

struct TrapState {
  std::atomic<int> ok{-1};           // -1 not probed, 0 unavailable, 1 available
  std::atomic<u8 *> marks{nullptr};  // bytes changed under frz_lock, read lock-free by mem_trapped
  std::atomic<i64> nread{0};         // pages with MARK_READ (changed under frz_lock)
  std::atomic<i64> nbase{0};         // pages with MARK_BASE (changed under frz_lock)
  std::atomic<i64> nearly{0};        // pages with MARK_EARLY (changed under frz_lock)
  std::atomic<i64> count[3];
  std::atomic<MemBaseHook> hook{nullptr};
};
extern TrapState T;

inline u8 mark_of(u64 page) {
  u8 *m = T.marks.load(std::memory_order_acquire);
  return m && page < MEM_GUEST_TOP ? __atomic_load_n(&m[page / MEM_PAGE], __ATOMIC_RELAXED) : MARK_NONE;
}
inline void set_mark_locked(u64 page, u8 v) REQUIRES(M.frz_lock) {
  __atomic_store_n(&T.marks.load(std::memory_order_relaxed)[page / MEM_PAGE], v, __ATOMIC_RELAXED);
}

// Whether some page carries a read-trap or base-trap mark now (a hint without the lock).
inline bool trap_marks_pending() {
  return T.nread.load(std::memory_order_relaxed) != 0 || T.nbase.load(std::memory_order_relaxed) != 0 ||
         T.nearly.load(std::memory_order_relaxed) != 0;
}

// Fills a read-trapped page from its newest source; why: TRAP_TOUCH_FILLS or TRAP_OTHER_FILLS.
void fill_locked(u64 page, int why) REQUIRES(M.frz_lock);
// Calls the hook for a base-trapped page and gives it back read-write.
void mem_base_fill_locked(u64 page) REQUIRES(M.frz_lock);
// Resolves every mark of [a, a+n): before a commit, decommit or protection change, and before
// host code or the kernel touches the range.
void untrap_range_locked(u64 a, u64 n) REQUIRES(M.frz_lock);
// Resolves the mark of a faulting page; 1 when the access may run again.
int trap_fault(u64 addr);
// Gives back the base-trapped pages of [a, a+n) as first writes (hook called).
void base_fill_range_locked(u64 a, u64 n) REQUIRES(M.frz_lock);

// Gives a watched page back its state (mem_early.cpp). With access (a touch at a), classifies
// the touch and returns the fence to wait for (mem_early_wait, after the lock is released) or 0.
u64 mem_early_release_locked(u64 a, int access) REQUIRES(M.frz_lock);
// Releases the watched pages of [a, a+n) without a wait.
void early_release_range_locked(u64 a, u64 n) REQUIRES(M.frz_lock);

// Test hook: the number of source records held now.
i64 mem_trap_records(void);
