/*
 * Runs test bodies in a child process and builds by hand the state they need: a committed guest
 * heap, pool records with a host-side shadow, and entries in the pending list. The child reports
 * back only through its exit code and its output, which the parent checks. A body usually calls
 * fill before shadow_rec, since the shadow copies the guest bytes as they are at that moment.
 */
#include "tests/vkmem/lazy/lazy_rig.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/memory/mem_trap.h"
#include "core/memory/memory.h"
#include "core/memory/memory_int.h"
#include "platform/plat_vm.h"
#include "tests/support/child.h"

namespace lzt {

std::string guest(const std::function<void(u64 heap)> &body, const std::vector<std::string> &env, int watch) {
  ChildResult r = run_in_child([&] {
    for (const std::string &kv : env) {
      size_t eq = kv.find('=');
      setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
    if (watch && plat_mem_watch_force(watch) != 1) {
      ADD_FAILURE() << "write watch back end " << watch << " cannot be chosen";
    } else {
      mem_reserve_layout(0x7000000000ull, 0x7001000000ull);
      u64 heap = 0;
      EXPECT_EQ(mem_set_heap_size(kHeap, &heap), 0u);
      if (heap) {
        mem_commit_range(heap, kHeap);
        body(heap);
      } else {
        ADD_FAILURE() << "no guest heap";
      }
    }
    // _exit skips the stdio flush, so without these calls buffered failure messages would be
    // missing from the parent's r.output.
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
  return r.output;
}

void need_traps() {
  if (mem_trap_init() == 1) return;
  printf("%s\n", kNoTraps);
  fflush(stdout);
  _exit(0);
}

PoolRec *shadow_rec(u64 lo, u64 n) {
  auto *r = static_cast<PoolRec *>(calloc(1, sizeof(PoolRec)));
  r->kind = POOL_IMPORT;
  r->lo = r->import_lo = lo;
  r->size = n;
  r->import_hi = lo + n;
  r->smap = static_cast<u8 *>(malloc(n));
  memcpy(r->smap, reinterpret_cast<const void *>(lo), n);
  return r;
}

void fill(u64 a, u64 n, u8 seed) {
  mem_thaw(a, n);
  // The i / kPage term keeps pages distinct: 7 * 4096 is a multiple of 256, so without it every
  // page would hold the same bytes. With seed 1, page 0 starts with 1 and page 1 with 2.
  for (u64 i = 0; i < n; i++) reinterpret_cast<volatile u8 *>(a)[i] = (u8)(seed + i * 7 + i / kPage);
}

std::vector<u8> bytes(u64 a, u64 n) {
  std::vector<u8> out(n);
  memcpy(out.data(), reinterpret_cast<const void *>(a), n);
  return out;
}

int pend(u64 lo, u64 hi, u64 part, PoolRec *pool, u8 merge, u64 fence) {
  if (nspend == cspend) {
    cspend = cspend ? 2 * cspend : 16;
    spend = static_cast<SRange *>(realloc(spend, sizeof(SRange) * (size_t)cspend));
  }
  SRange &e = spend[nspend];
  e = SRange{};
  e.lo = lo;
  e.hi = hi;
  e.part = part;
  e.fence = fence;
  e.pool = pool;
  e.merge = merge;
  if (merge) n_want++;
  return nspend++;
}

int count(const std::string &s, const std::string &part) {
  int n = 0;
  // Searching on from at + 1 counts overlapping matches too: "aa" occurs twice in "aaa".
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) n++;
  return n;
}

}  // namespace lzt
