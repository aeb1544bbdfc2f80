// --probe-gfx-abi, write watch: each written page is reported once, a frozen 2 MiB region turns
// read-only and thaws on the first write or on request, a region with reserved holes freezes only
// its committed pages, and the kernel region is not watched at all. Memory is written only after
// the call that makes it exist succeeded, so a failed step is reported rather than a crash.
#include <cstdio>

#include "core/memory/memory.h"
#include "platform/plat_vm.h"
#include "probes/gfx_abi_probe_int.h"

namespace {

constexpr u64 k2M = 0x200000;
constexpr int kPages = 8;

u64 pages[kPages];

void poke(u64 a, u8 v) { *reinterpret_cast<volatile u8 *>(a) = v; }
u8 peek(u64 a) { return *reinterpret_cast<volatile u8 *>(a); }

// Written pages of [a, a+n) since the last query, at most max of them into pages.
i64 written(u64 a, u64 n, u64 max = kPages) { return mem_written_pages(a, n, pages, max); }

// Forgets what was written in [a, a+n): queries until a query finds room to spare.
void clear(u64 a, u64 n) {
  while (written(a, n) == kPages) {
  }
}

int state(u64 a, u64 limit, u64 *end = nullptr) {
  u64 e;
  return plat_mem_state(a, limit, end ? end : &e);
}

unsigned long long ull(i64 v) { return (unsigned long long)v; }

void heap_steps(GfxAbiCounters *n, u64 heap) {
  u64 base = 0;
  const bool ok = mem_set_heap_size(k2M, &base) == 0 && base == heap;
  gfx_abi_check(n, ok, "SetHeapSize 2 MiB");

  i64 c = 0;
  if (ok) {
    clear(heap, k2M);
    poke(heap + 0x5000, 1);
    c = written(heap, k2M);
  }
  gfx_abi_check(n, ok && c == 1 && pages[0] == heap + 0x5000, "heap write: %llu pages reported (want 1 at %#llx)",
                ull(c), (unsigned long long)(heap + 0x5000));
  printf("write-watch: heap page written once: %llu reported at +%#llx\n", ull(c),
         (unsigned long long)(c > 0 ? pages[0] - heap : 0));

  c = ok ? written(heap, k2M) : 0;
  gfx_abi_check(n, ok && c == 0, "second call reported %llu pages (want 0)", ull(c));
  printf("write-watch: second call: %llu reported\n", ull(c));

  i64 c2 = 0, c6 = 0;
  if (ok) {
    poke(heap + 0x7000, 2);
    poke(heap + 0x9000, 3);
    poke(heap + 0xA000, 4);
    c2 = written(heap, k2M, 2);
    c6 = written(heap, k2M, 6);
  }
  printf("write-watch: three pages written, max 2: %llu then %llu\n", ull(c2), ull(c6));
  gfx_abi_check(n, ok && c2 == 2 && c6 == 1, "max 2 reported %llu, then %llu (want 2, 1)", ull(c2), ull(c6));

  bool frozen = false;
  if (ok) {
    clear(heap, k2M);
    frozen = mem_freeze(heap) == 1 && mem_frozen(heap);
  }
  gfx_abi_check(n, frozen, "freeze of an idle committed 2 MiB region");
  gfx_abi_check(n, ok && state(heap, heap + 1) == PLAT_PROT_READ, "frozen region is not read-only");

  bool thawed = false;
  if (ok) {
    poke(heap + 0x3000, 7);
    thawed = !mem_frozen(heap) && peek(heap + 0x3000) == 7;
  }
  gfx_abi_check(n, thawed, "a write into a frozen region did not thaw it");
  c = ok ? written(heap, k2M) : 0;
  gfx_abi_check(n, ok && c == 1 && pages[0] == heap + 0x3000, "write after a thaw: %llu pages reported (want 1)",
                ull(c));
  gfx_abi_check(n, ok && mem_freeze(heap) == 1, "refreeze after a write thaw");

  bool held = false;
  if (ok) {
    // A thaw on request keeps the region from freezing again for a while.
    mem_thaw(heap + 0x6000, 4096);
    held = !mem_frozen(heap) && mem_freeze(heap) == 0;
    poke(heap + 0x6000, 8);
  }
  gfx_abi_check(n, held, "mem_thaw did not thaw and hold the region");
  printf("write-watch: frozen region thawed by a write (reported once) and by mem_thaw (held)\n");
}

void alias_steps(GfxAbiCounters *n, u64 A) {
  const u64 map = A + 0x10000, map_n = 0x4000;
  const bool ok = mem_map_physical(map, map_n) == 0;
  if (ok) clear(map, map_n);
  gfx_abi_check(n, ok, "MapPhysicalMemory");

  i64 c = 0;
  if (ok) {
    poke(A + 0x11000, 1);
    c = written(map, map_n);
  }
  gfx_abi_check(n, ok && c == 1 && pages[0] == A + 0x11000, "alias write: %llu pages reported (want 1)", ull(c));
  gfx_abi_check(n, ok && written(map, map_n) == 0, "alias: second call reported pages");

  // The region around the mapping: 16 KiB committed among reserved pages.
  const u64 R = map & ~(k2M - 1);
  gfx_abi_check(n, ok && mem_freeze(R) == 1 && mem_frozen(R), "freeze of a 2 MiB region with reserved holes");
  gfx_abi_check(n, ok && state(map, map + 1) == PLAT_PROT_READ, "its committed pages are not read-only");
  bool thawed = false;
  if (ok) {
    poke(A + 0x12000, 9);
    thawed = !mem_frozen(R) && peek(A + 0x12000) == 9;
  }
  gfx_abi_check(n, thawed, "a write did not thaw the region with holes");
  u64 end = 0;
  gfx_abi_check(n, ok && state(map, A + 0x20000, &end) == PLAT_PROT_RW && end == map + map_n,
                "the thawed pages are not read-write");
  gfx_abi_check(n, ok && state(map + map_n, map + map_n + 1) == PLAT_MEM_RESERVED, "a hole got committed");
  printf("write-watch: region with reserved holes frozen and thawed by a write\n");
  gfx_abi_check(n, ok && mem_unmap_physical(map, map_n) == 0, "UnmapPhysicalMemory");
}

}  // namespace

void gfx_abi_check_write_watch(GfxAbiCounters *n) {
  const RtGuestLayout &L = *mem_layout();
  heap_steps(n, L.heap.base);
  alias_steps(n, L.alias.base);
  gfx_abi_check(n, written(MEM_KERNEL_BASE, 4096) == -1, "kernel region is not write-watched");
  gfx_abi_check(n, mem_set_heap_size(0, nullptr) == 0, "SetHeapSize 0");
  printf("write-watch: alias page written once: reported once, then not\n");
}
