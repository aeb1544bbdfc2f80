// Virtual memory at fixed addresses, write watch and fault hooks.
//
// Guest memory sits at the console's addresses, so address space is reserved at fixed places
// and committed page by page. The layer keeps its own state for every page of a reservation
// (the kernel cannot tell reserved from committed), so the answers of plat_mem_state are exact.
//
// System calls and guest memory. A page that is reserved, committed without access, frozen
// read-only or write-watched by the trap back end makes a system call that writes into it (read,
// recv, getrandom, ...) fail with EFAULT: the kernel never raises a fault that our hooks could
// resolve. Before handing guest memory to the kernel, callers therefore commit it (lazy commit)
// and thaw it (frozen regions), and call plat_mem_prepare_write for the range, which lets the
// kernel write into write-watched pages by counting them as written. Reads by the kernel
// (write, send) need the pages committed and readable only.
#pragma once

#include "platform/plat_types.h"

// Page protections. Execute rights are never asked for.
enum : int { PLAT_PROT_NONE = 0, PLAT_PROT_READ = 1, PLAT_PROT_RW = 2 };
// Results of plat_mem_state besides the protection of committed memory.
enum : int { PLAT_MEM_FREE = -2, PLAT_MEM_RESERVED = -1 };

// Reserves n bytes at exactly addr (page-aligned), without access. With watch non-zero the
// reservation tracks writes. 1 when it lies at addr; 0 (and nothing new reserved) otherwise.
[[nodiscard]] int plat_mem_reserve(u64 addr, u64 n, int watch);
// n bytes of zero-filled read-write memory anywhere, for the rest of the process; NULL on failure.
[[nodiscard]] void *plat_mem_alloc(size_t n);
// Commits [addr, addr+n) of one reservation read-write (committed pages keep their contents).
[[nodiscard]] int plat_mem_commit(u64 addr, u64 n);
// Decommits [addr, addr+n) of one reservation: its pages go back to reserved and lose contents.
[[nodiscard]] int plat_mem_decommit(u64 addr, u64 n);
// Sets PLAT_PROT_RW, PLAT_PROT_READ or, for any other value, no access. Inside a reservation
// every page must be committed. A change that takes access away is refused (0 and a log line)
// when it would split the address space into more memory maps than the kernel allows.
[[nodiscard]] int plat_mem_protect(u64 addr, u64 n, int prot);
// The state of the stretch that holds addr: PLAT_MEM_FREE (also when the query fails),
// PLAT_MEM_RESERVED, or the protection of committed memory (2 read-write, 1 read-only, 0 any
// other); *end = where that stretch ends, at most limit (limit when the query fails).
int plat_mem_state(u64 addr, u64 limit, u64 *end);
// Addresses of the pages of a write-watched range written since the last reset, at most max of
// them, in ascending order; their count. With reset, the pages reported are cleared in the same
// step. 0 when max or n is 0; -1 when the range is not wholly inside one write-watched reservation
// or the query fails. Decommitting a page forgets that it was written.
[[nodiscard]] i64 plat_mem_written(u64 addr, u64 n, u64 *pages, u64 max, int reset);
// Counts the committed read-write pages of [addr, addr+n) of a write-watched reservation as
// written, so that the kernel may write into them (see the top of this header). 1 on success,
// also when the range is not watched; 0 when the kernel refused a protection change.
[[nodiscard]] int plat_mem_prepare_write(u64 addr, u64 n);
// Copies n bytes from addr past the pages' protection (no-access pages too), without a fault.
// Every page must be mapped, and committed when it lies in a reservation. 1 when all bytes were
// read; 0 otherwise. Where the kernel forbids reading past protection, only readable pages read.
[[nodiscard]] int plat_mem_peek(void *dst, u64 addr, u64 n);
// Writes n bytes at addr past the pages' protection (read-only and no-access pages too). Every
// page must be mapped, and committed when it lies in a reservation. Counts as a write for the
// write watch. 1 when all bytes were written; 0 otherwise (also when the kernel forbids it).
[[nodiscard]] int plat_mem_poke(u64 addr, const void *src, u64 n);
// Reads n bytes of this process through the kernel; 1 only when all n bytes were read.
[[nodiscard]] int plat_mem_read(u64 addr, void *out, u64 n);
// 1 when every stretch from addr to addr+n is committed and readable; n = 0 checks the one
// stretch at addr.
int plat_mem_readable(u64 addr, u64 n);
// Runs of populated (present or swapped) pages of [addr, addr+n): up to max (start, end) pairs
// in runs; their number. -1 when the kernel cannot list them.
i64 plat_mem_populated(u64 addr, u64 n, u64 *runs, u64 max);
// Puts fresh zero-filled read-write memory over [addr, addr+n) of one reservation (after a
// device mapping took the range). Write watch goes on as for a new commit. 1 on success.
[[nodiscard]] int plat_mem_replace_anon(u64 addr, u64 n);
// A heap block aligned to align (a power of two); NULL when none. Freed by plat_aligned_free.
[[nodiscard]] void *plat_aligned_alloc(size_t size, size_t align);
void plat_aligned_free(void *p);

// Write-watch back ends.
enum : int {
  PLAT_WATCH_TRAP = 1,    // pages kept read-only until written; the fault marks them
  PLAT_WATCH_KERNEL = 2,  // the kernel tracks writes (asynchronous write protection)
};
// The back end that new write-watched reservations use. Chosen once: the kernel's when this
// kernel offers it, else the trap back end.
int plat_mem_watch_backend(void);
// Why back end b cannot be used here, or NULL when it can.
const char *plat_mem_watch_unavailable(int b);
// Makes later write-watched reservations use back end b (existing ones keep theirs). 1 when b
// is available; 0 and no change otherwise.
[[nodiscard]] int plat_mem_watch_force(int b);

// Fault hooks. Each takes the faulting data address; non-zero means handled: the faulting
// instruction runs again. Setting a hook replaces the previous one; NULL disables it. The first
// setter installs the process's fault handler.
typedef int (*PlatLazyHook)(u64 addr);
typedef int (*PlatWatchHook)(u64 addr, u64 pc);
typedef int (*PlatFaultHook)(u64 addr);

void plat_mem_lazy_hook(PlatLazyHook fn);
void plat_mem_watch_hook(PlatWatchHook fn);
void plat_mem_fault_hook(PlatFaultHook fn);

// Offers one access fault to the hooks in their order (lazy, watch, fault). kind is 0 read,
// 1 write, 8 instruction fetch. 1 when a hook resolved it and the instruction may run again.
// Called from the signal handler. A write into a page that the trap back end watches is resolved
// here first. The lazy hook sees reads and writes; the watch and fault hooks see writes only;
// instruction fetches reach no hook.
int plat_fault_offer(int kind, u64 addr, u64 pc);

// Details of the calling thread's last fault offered to the hooks: whether it was a write and
// the faulting instruction (set by plat_fault_offer), and the return address at that moment
// (set by the signal handler before it offers the fault; 0 when it does not).
extern thread_local int plat_fault_write;
extern thread_local u64 plat_fault_pc;
extern thread_local u64 plat_fault_ret;
