// --selftest, memory calls: heap, physical maps, a stack move over them, queries and GetInfo.
// Writes into guest memory happen only after the call that makes it exist has succeeded, so a
// failed step is reported and counted rather than ending the run in a crash.
#include <cstdio>
#include <cstring>

#include "core/memory/memory.h"
#include "probes/selftest_int.h"

namespace {

// Drives the guest memory calls through one ordered scenario and compares results, queries and
// memory contents with what each step must leave behind. The steps build on each other: the heap
// and the alias mapping made first are what the used-memory figure adds up, and the stack move
// works on that same mapping. step() passes a failure to the self test's total and also counts it
// in failed, which decides this part's own closing line.
constexpr u64 KiB = 1024, MiB = 1024 * KiB;

int failed;

void step(bool ok, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void step(bool ok, const char *fmt, ...) {
  if (ok) return;
  char text[160];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  // Passed as an argument to "%s", so a percent sign in the finished text is not read as a format
  // again.
  selftest_fail("%s", text);
  ++failed;
}

// Volatile, so each access really reaches memory; otherwise the compiler could answer a read after
// a remapping from the value it last wrote.
volatile u64 &word(u64 a) { return *reinterpret_cast<volatile u64 *>(a); }

RtMemoryInfo query(u64 a) {
  RtMemoryInfo i{};
  mem_query(a, &i);
  return i;
}

}  // namespace

void selftest_memory_calls(void) {
  const RtGuestLayout &L = *mem_layout();
  const u64 H = L.heap.base, A = L.alias.base, S = L.stack.base;
  failed = 0;

  u64 addr = 0;
  bool heap = mem_set_heap_size(4 * MiB, &addr) == 0 && addr == H;
  if (heap) memset(reinterpret_cast<void *>(H), 0xAB, 4 * MiB);
  step(heap, "SetHeapSize 4 MiB");
  RtMemoryInfo i = query(H + 4096);
  step(i.base == H && i.size == 4 * MiB && i.state == ST_NORMAL && i.perm == PERM_RW, "QueryMemory on the heap");
  step(mem_set_heap_size(3 * MiB, nullptr) != 0, "SetHeapSize accepts a size that is not a 2 MiB multiple");

  bool mapped = mem_map_physical(A + MiB, 64 * KiB) == 0;
  step(mapped, "MapPhysicalMemory");
  bool kept = false;
  if (mapped) {
    word(A + MiB + 32 * KiB) = 0x1234;
    // The second range starts 16 KiB lower and encloses the first, so already mapped pages must be
    // kept while the gaps around them are filled.
    kept = mem_map_physical(A + MiB - 16 * KiB, 128 * KiB) == 0 && word(A + MiB + 32 * KiB) == 0x1234;
  }
  step(kept, "MapPhysicalMemory over a mapped range lost its contents");
  i = query(A + MiB);
  step(i.base == A + MiB - 16 * KiB && i.size == 128 * KiB && i.state == ST_NORMAL, "QueryMemory on mapped alias pages");
  u64 used = 0;
  mem_info(7, &used);
  // 4 MiB of heap (0x400000) plus 128 KiB of alias pages (0x20000). The refused 3 MiB request must
  // not have changed the heap, and the overlapping 64 KiB must count once.
  step(used == 0x420000, "GetInfo 7 (used memory) %#llx", (unsigned long long)used);

  bool moved = false;
  if (kept) {
    word(A + MiB + 8) = 0x99;
    moved = mem_map(S + MiB, A + MiB, 16 * KiB) == 0 && word(S + MiB + 8) == 0x99;
  }
  step(moved, "MapMemory alias -> stack did not copy");
  if (moved) word(S + MiB + 16) = 0x5678;
  i = query(S + MiB);
  step(i.base == S + MiB && i.size == 16 * KiB && i.state == ST_STACK, "QueryMemory on a moved stack");
  i = query(A + MiB);
  step(i.base == A + MiB && i.state == ST_NORMAL && i.perm == PERM_NONE, "QueryMemory on a moved stack's source");
  step(mem_unmap_physical(A + MiB, 16 * KiB) != 0, "UnmapPhysicalMemory under a moved stack");
  // The value was written through the stack address, so finding it at the source proves the copy
  // back. The source has no access while moved, hence the read only after a successful unmap.
  bool back = mem_unmap(S + MiB, A + MiB, 16 * KiB) == 0 && word(A + MiB + 16) == 0x5678;
  step(back, "UnmapMemory did not copy the stack back");
  step(mem_unmap_physical(A + MiB - 16 * KiB, 128 * KiB) == 0, "UnmapPhysicalMemory");
  i = query(A + MiB);
  step(i.state == ST_FREE && i.base == A && i.size == L.alias.size, "QueryMemory on the free alias region");

  bool remap = mem_map_physical(A + MiB, 4 * KiB) == 0;
  // This word held 0x5678 before the unmap, so 0 shows that old contents are gone. If mapping
  // failed, 1 stands in without touching the address.
  u64 v = remap ? word(A + MiB + 16) : 1;
  remap = mem_unmap_physical(A + MiB, 4 * KiB) == 0 && remap;
  step(remap && v == 0, "remapped physical memory is not zeroed");
  // Rounds the pool down to 2 MiB and adds 2 MiB, giving an aligned size strictly above it: a 5
  // MiB pool gives 6 MiB, a 4 MiB pool also 6 MiB.
  step(mem_map_physical(A, (L.pool & ~(2 * MiB - 1)) + 2 * MiB) == 0x10801,
       "MapPhysicalMemory beyond the pool is not LimitReached");
  i = query(0x7020000040);
  step(i.state == ST_INACCESSIBLE && i.base == 0x7020000000, "QueryMemory on the host-function window");
  i = query(A + L.alias.size + 4096);
  step(i.state == ST_CODE && i.base == A + L.alias.size, "QueryMemory on host memory");
  step(mem_set_heap_size(0, nullptr) == 0, "SetHeapSize 0");

  printf("memory: heap, physical memory, stack move, QueryMemory, GetInfo: %s\n", failed ? "FAIL" : "ok");
}
