// Guest memory: the console's address space at the same host addresses, commits, freezing of
// GPU-visible regions, the kernel region's allocator and the console memory operations behind
// the supervisor calls.
//
// Host code and guest memory. A system call that touches guest memory fails with EFAULT when a
// page is still only reserved (lazy commit), and one that writes into it (read, recv, getrandom,
// ...) also when the page is frozen or write-tracked read-only: the kernel does not fault, so no
// hook can repair it. Before the kernel writes into guest memory, host code calls mem_thaw; before
// it only reads guest memory (write, send) or a device imports it, mem_commit_range.
#pragma once

#include "platform/plat_types.h"

// Base and size of one guest address region.
struct RtRange {
  u64 base;
  u64 size;
};

// The guest address regions, filled once by mem_init and read-only afterwards. A non-zero pool
// marks the record as filled.
struct RtGuestLayout {
  RtRange aslr;    // the range the game may place things in: [block base, 2^39)
  RtRange stack;   // 256 MiB inside the stack and heap block
  RtRange heap;    // 12 GiB inside the block; the first heap_size bytes are the game's heap
  RtRange alias;   // 64 GiB for physical maps
  RtRange kernel;  // 256 MiB at 0x7010000000 for runtime objects the game must see
  RtRange hostfn;  // 1 MiB at 0x7020000000: fake addresses of host functions
  u64 pool;        // the application memory pool in bytes
};

// What mem_query reports of one region.
struct RtMemoryInfo {
  u64 base;
  u64 size;
  u32 state;
  u32 attr;
  u32 perm;
  u32 ipc;
  u32 device;
  u32 pad;
};

// Fixed places of the layout.
constexpr u64 MEM_GUEST_TOP = 1ull << 39;        // everything guest lies below
constexpr u64 MEM_KERNEL_BASE = 0x7010000000ull;
constexpr u64 MEM_KERNEL_SIZE = 0x10000000ull;
constexpr u64 MEM_HOSTFN_BASE = 0x7020000000ull;
constexpr u64 MEM_HOSTFN_SIZE = 0x100000ull;

// Memory states, permissions and the attribute bit of RtMemoryInfo.
enum : u32 {
  ST_FREE = 0,
  ST_CODE = 3,
  ST_CODEDATA = 4,
  ST_NORMAL = 5,
  ST_STACK = 11,
  ST_THREADLOCAL = 12,
  ST_INACCESSIBLE = 16,
};
enum : u32 { PERM_NONE = 0, PERM_R = 1, PERM_RW = 3, PERM_RX = 5 };
enum : u32 { ATTR_PERMISSION_LOCKED = 0x10 };

// Console result codes of the memory operations.
enum : u32 {
  MEM_OK = 0,
  MEM_ERR_ADDRESS = 0xCC01,   // address or length not a multiple of 4096, or a length of 0
  MEM_ERR_SIZE = 0xCA01,      // length 0 or not a multiple of 4096 (permission, attribute)
  MEM_ERR_STATE = 0xD401,     // the memory is in the wrong state
  MEM_ERR_PERM = 0xD801,      // a permission or attribute value that is not allowed
  MEM_ERR_RANGE = 0xDC01,     // outside the operation's region, or overlapping a moved range
  MEM_ERR_LIMIT = 0x10801,    // the application pool has no room
};

// Reserves the layout; returns at once when done. Never returns on failure: the process is
// started again (KZV_REEXEC counts the attempts) or ends fatally.
void mem_init(void);
const RtGuestLayout *mem_layout(void);

// With lazy commit on: commits the game's heap and mapped alias pages of [a, a+n). Call before
// the kernel reads guest memory or a device imports it.
void mem_commit_range(u64 a, u64 n);
// Makes [a, a+n) ready for a host write, also one by the kernel: the lazy commit above, thawed
// frozen regions, and tracked pages counted as written.
void mem_thaw(u64 a, u64 n);
// The thaw part of mem_thaw, for a caller that holds the page-protection lock.
void mem_thaw_regions_locked(u64 a, u64 n);

// Freezes the 2 MiB region at a (read-only until written); 1 when frozen afterwards.
int mem_freeze(u64 a);
// 1 when a lies below 2^39 in a frozen region. Lock-free.
int mem_frozen(u64 a);
// Regions frozen now; freezes, fault thaws and other thaws since the last call.
void mem_freeze_stats(u64 *frozen, u64 *freezes, u64 *fault_thaws, u64 *other_thaws);

// Write-watch pages written since the last reset (reset with mem_written_pages); -1 unless the
// range lies wholly in the stack and heap block or wholly in the alias region.
i64 mem_written_pages(u64 addr, u64 size, u64 *pages, u64 max);
i64 mem_written_peek(u64 addr, u64 size, u64 *pages, u64 max);

// A committed 2 MiB-rounded block of the runtime's own at the top of the heap region, handed
// out downward and never freed; 0 (and a log line) when there is no room above the game's heap.
u64 mem_runtime_alloc(u64 size, const char *what);

// A zeroed block of the kernel region (align: 0 or a power of two up to 64 KiB). Never fails
// back to the caller.
void *mem_kernel_alloc(u64 size, u64 align);
// Returns a block to the size class it was allocated from; NULL is ignored.
void mem_kernel_free(void *p, u64 size);

// Hold the page-protection lock while a diagnostic walks guest memory.
void mem_hold_layout(void);
void mem_release_layout(void);

// Console memory operations; each returns a console result code.
u32 mem_set_heap_size(u64 size, u64 *addr);
u32 mem_set_permission(u64 a, u64 n, u32 perm);
u32 mem_set_attribute(u64 a, u64 n, u32 mask, u32 at);
u32 mem_map(u64 dst, u64 src, u64 n);
u32 mem_unmap(u64 dst, u64 src, u64 n);
u32 mem_map_physical(u64 a, u64 n);
u32 mem_unmap_physical(u64 a, u64 n);
// Always 0; describes the region that holds a.
u32 mem_query(u64 a, RtMemoryInfo *info);
// 1 and the value for a memory id of GetInfo; 0 (nothing written) for any other id.
int mem_info(u32 id, u64 *value);
