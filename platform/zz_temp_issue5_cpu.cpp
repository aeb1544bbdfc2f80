// TEMPORARY stand-ins for the platform branch that is not merged yet (virtual memory at fixed
// addresses and the fault hooks): weak definitions only, small but
// working, so that guest memory and the dispatcher run and are tested before the real layer
// arrives. Delete this file when main has the real ones.
#include <sys/mman.h>

#include <cstring>

#include "platform/platform.h"

// ---- reservations with a page-state map

namespace {
// Keeps a small table of address ranges reserved with mmap, each with one state byte per 4096-byte
// page, and passes memory faults to registered hooks. A range is reserved first, then committed,
// protected or decommitted; those calls change the kernel mapping before the byte map, so a failed
// call leaves the map as it was. State and readability queries read only the map. Entries are
// never removed, so a Res pointer stays valid.
struct Res {
  u64 base, size;
  int watch;
  u8 *st;  // per page: 0xFF reserved, else the protection
};
Res g_res[64];
int g_nres;
PlatLazyHook g_lazy;
PlatFaultHook g_fault;
PlatWatchHook g_watch;

Res *res_of(u64 a) {
  for (int i = 0; i < g_nres; ++i) {
    if (a >= g_res[i].base && a - g_res[i].base < g_res[i].size) return &g_res[i];
  }
  return nullptr;
}
Res *res_of_range(u64 a, u64 n) {
  Res *r = res_of(a);
  // With a range of 0x4000 bytes and a lying 0x3000 into it, 0x1000 bytes remain, so an n of
  // 0x2000 is refused.
  return (r && n <= r->size - (a - r->base)) ? r : nullptr;
}
int host_prot(int p) { return p == PLAT_PROT_RW ? PROT_READ | PROT_WRITE : p == PLAT_PROT_READ ? PROT_READ : PROT_NONE; }
}  // namespace

__attribute__((weak)) int plat_mem_reserve(u64 addr, u64 n, int watch) {
  if (g_nres == 64) return 0;
  void *p = mmap(reinterpret_cast<void *>(addr), n, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == MAP_FAILED) return 0;
  // Kernels that do not know MAP_FIXED_NOREPLACE take the address as a hint and may map elsewhere;
  // such a mapping is given back.
  if (reinterpret_cast<u64>(p) != addr) {
    munmap(p, n);
    return 0;
  }
  void *st = mmap(nullptr, n / 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (st == MAP_FAILED) {
    munmap(p, n);
    return 0;
  }
  memset(st, 0xFF, n / 4096);
  g_res[g_nres++] = {addr, n, watch, static_cast<u8 *>(st)};
  return 1;
}
__attribute__((weak)) void *plat_mem_alloc(size_t n) {
  void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
__attribute__((weak)) int plat_mem_commit(u64 addr, u64 n) {
  Res *r = res_of_range(addr, n);
  if (!r || mprotect(reinterpret_cast<void *>(addr), n, PROT_READ | PROT_WRITE) != 0) return 0;
  memset(r->st + (addr - r->base) / 4096, PLAT_PROT_RW, (n + 4095) / 4096);
  return 1;
}
__attribute__((weak)) int plat_mem_decommit(u64 addr, u64 n) {
  Res *r = res_of_range(addr, n);
  if (!r) return 0;
  // Mapping fresh pages over the old ones drops their contents, so a later commit reads zeros.
  void *p = mmap(reinterpret_cast<void *>(addr), n, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  if (p == MAP_FAILED) return 0;
  memset(r->st + (addr - r->base) / 4096, 0xFF, (n + 4095) / 4096);
  return 1;
}
__attribute__((weak)) int plat_mem_protect(u64 addr, u64 n, int prot) {
  Res *r = res_of_range(addr, n);
  if (r) {
    for (u64 i = 0; i < (n + 4095) / 4096; ++i) {
      // One reserved page refuses the whole call before anything has changed.
      if (r->st[(addr - r->base) / 4096 + i] == 0xFF) return 0;
    }
  }
  if (mprotect(reinterpret_cast<void *>(addr), n, host_prot(prot)) != 0) return 0;
  if (r) memset(r->st + (addr - r->base) / 4096, prot == PLAT_PROT_RW || prot == PLAT_PROT_READ ? prot : 0, (n + 4095) / 4096);
  return 1;
}
__attribute__((weak)) int plat_mem_state(u64 addr, u64 limit, u64 *end) {
  Res *r = res_of(addr);
  if (!r) {
    if (end) *end = limit;
    return PLAT_MEM_FREE;
  }
  u64 i = (addr - r->base) / 4096, npages = r->size / 4096;
  u8 s = r->st[i];
  while (i < npages && r->st[i] == s && r->base + i * 4096 < limit) ++i;
  u64 e = r->base + i * 4096;
  // The scan steps by whole pages and can pass limit: with limit 0x1800 past the base it may stop
  // at 0x2000, which is cut back to 0x1800.
  if (end) *end = e < limit ? e : limit;
  return s == 0xFF ? PLAT_MEM_RESERVED : s;
}
__attribute__((weak)) i64 plat_mem_written(u64 addr, u64 n, u64 *pages, u64 max, int reset) {
  if (max == 0 || n == 0) return 0;
  Res *r = res_of_range(addr, n);
  return (r && r->watch) ? 0 : -1;
}
__attribute__((weak)) int plat_mem_prepare_write(u64 addr, u64 n) { return 1; }
__attribute__((weak)) int plat_mem_readable(u64 addr, u64 n) {
  Res *r = res_of_range(addr, n ? n : 1);
  if (!r) return 0;
  // Starting at the page boundary keeps the last page in: 0x20 bytes at 0x1ff0 check pages 0x1000
  // and 0x2000, where stepping from 0x1ff0 would miss the second.
  for (u64 a = addr & ~4095ull; a < addr + (n ? n : 1); a += 4096) {
    u8 s = r->st[(a - r->base) / 4096];
    if (s == 0xFF || s == 0) return 0;
  }
  return 1;
}

__attribute__((weak)) void plat_mem_lazy_hook(PlatLazyHook fn) {
  g_lazy = fn;
  plat_signals_install();
}
__attribute__((weak)) void plat_mem_watch_hook(PlatWatchHook fn) {
  g_watch = fn;
  plat_signals_install();
}
__attribute__((weak)) void plat_mem_fault_hook(PlatFaultHook fn) {
  g_fault = fn;
  plat_signals_install();
}
// Returning 1 makes on_fault return, so the faulting instruction runs again. Instruction fetches
// (8) are declined; the lazy hook sees other faults first, and only writes (1) go on to the watch
// hook and then the fault hook.
__attribute__((weak)) int plat_fault_offer(int kind, u64 addr, u64 pc) {
  if (kind == 8) return 0;
  if (g_lazy && g_lazy(addr)) return 1;
  if (kind == 1 && g_watch && g_watch(addr, pc)) return 1;
  if (kind == 1 && g_fault && g_fault(addr)) return 1;
  return 0;
}
