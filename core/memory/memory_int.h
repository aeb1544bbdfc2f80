// Inside guest memory: the process-wide state shared by the memory sources, and the internal
// operations of the console memory calls.
#pragma once

#include <atomic>

#include "core/memory/memory.h"
#include "platform/platform.h"

constexpr u64 MEM_2M = 2ull << 20;
constexpr u64 MEM_PAGE = 4096;
constexpr u64 MEM_BLOCK_SIZE = 0x380000000ull;  // the 14 GiB stack and heap block
constexpr u64 MEM_ALIAS_SIZE = 0x1000000000ull;
constexpr u64 MEM_HEAP_MAX = 0x300000000ull;
constexpr u64 MEM_REGIONS = MEM_GUEST_TOP >> 21;  // 2 MiB regions below 2^39
constexpr u64 MEM_ALIAS_PAGES = MEM_ALIAS_SIZE / MEM_PAGE;

// Counters of frz_count.
enum : int { FRZ_FREEZES = 0, FRZ_FAULT_THAWS = 1, FRZ_HOST_THAWS = 2, FRZ_OTHER_THAWS = 3 };

// One moved range of MapMemory.
struct StackMap {
  u64 dst;
  u64 src;
  u64 size;
};

struct MemState {
  RtGuestLayout L;
  u64 mods_lo;
  u64 block;  // base of the stack and heap block
  u64 heap_size GUARDED_BY(lock);
  int lazy;
  u8 *alias_pages;  // one byte per alias page: 1 mapped
  u64 alias_bytes;
  u64 runtime_top;
  // Freezing.
  u8 frz[MEM_REGIONS] GUARDED_BY(frz_lock);
  u32 thaw_ms[MEM_REGIONS] GUARDED_BY(frz_lock);
  std::atomic<i32> nfrz;
  std::atomic<i64> frz_count[4];
  // Moved stacks.
  StackMap stack_maps[4096] GUARDED_BY(lock);
  int nstack_maps GUARDED_BY(lock);
  // Per-module data permissions: one byte per data page, created on first use.
  u8 *module_perm[8] GUARDED_BY(lock);
  // Locks: lock before frz_lock; klock before frz_lock.
  PlatMutex lock ACQUIRED_BEFORE(frz_lock);
  PlatMutex frz_lock;
};

extern MemState M;

// Reserves the layout around a module window [mods_lo, end) (both 0: no game code, nothing
// reserved for modules and the kernel region bounds the searches). Step B on a taken range.
void mem_reserve_layout(u64 mods_lo, u64 end);
// Starts the process again for a taken range, or ends it after 20 attempts.
[[noreturn]] void reexec_or_fail(const char *what);

// Commit, decommit and protection changes: frozen regions are thawed first; failure is fatal.
void commit(u64 a, u64 n, const char *what);
void decommit(u64 a, u64 n, const char *what);
void protect(u64 a, u64 n, int prot, const char *what);
// The same with frz_lock already held.
void commit_locked(u64 a, u64 n, const char *what) REQUIRES(M.frz_lock);
void decommit_locked(u64 a, u64 n, const char *what) REQUIRES(M.frz_lock);
// With lazy commit on: the still-reserved game's heap and mapped alias pages of [a, a+n).
void lazy_commit_range(u64 a, u64 n);
// Commits the game's heap and the mapped alias pages of [a, a+n); caller holds lock.
void owned_commit_locked(u64 a, u64 n) REQUIRES(M.lock);
// 1 when [addr, addr+size) lies wholly in the stack and heap block or wholly in the alias region.
int watched(u64 addr, u64 size);
int in_block(u64 a);
int in_alias(u64 a);

// Thaws the frozen regions that meet [a, a+n).
void thaw_range_locked(u64 a, u64 n, int why) REQUIRES(M.frz_lock);
// Resolves the read-trap and base-trap marks of [a, a+n) (mem_trap.cpp).
void untrap_range_locked(u64 a, u64 n) REQUIRES(M.frz_lock);

// Fault hooks. access_fault (reads and writes): lazy commit, then the page marks.
int access_fault(u64 addr);
int lazy_fault(u64 addr);
int thaw_fault(u64 addr);

// The current time in ms as 32 bits, bit 0 set (0 means "never thawed").
u32 mem_now_ms(void);
// Thaws region r (a >> 21) with frz_lock held; why: FRZ_FAULT_THAWS, FRZ_HOST_THAWS, FRZ_OTHER_THAWS.
void thaw_locked(u64 r, int why) REQUIRES(M.frz_lock);
// Freezes with an explicit time in ms (mem_freeze passes the clock).
int freeze_at(u64 a, u32 now_ms);

// Used memory: the loaded modules' sizes rounded up to 4096, plus the heap and, with alias,
// the mapped physical pages.
u64 modules_bytes(void);
// The first loaded module (load order) that holds a, or -1.
int module_index_at(u64 a);
// Module i's data-page permissions, created on first use; caller holds lock.
u8 *module_perm_table_locked(int i) REQUIRES(M.lock);
