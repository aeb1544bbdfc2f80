/*
 * Runs a test body in a child process on a chosen write-watch back end, with helpers that dirty
 * pages, count stamps and step the epoch. wgen_child forces the back end, reserves and commits the
 * heap, then calls the body; the other helpers work on memory set up in that order.
 */
#include "tests/vkmem/wgen/wgen_world.h"

#include <unistd.h>

#include "core/memory/memory.h"
#include "core/memory/memory_int.h"
#include "gfx/vk/mem/wgen/vk_wgen.h"
#include "gfx/vk/mem/wgen/vk_wgen_int.h"
#include "platform/plat_vm.h"
#include "tests/support/child.h"

const char *backend_name(int backend) { return backend == PLAT_WATCH_TRAP ? "trap" : "kernel"; }

void WatchBackend::SetUp() {
  if (const char *why = plat_mem_watch_unavailable(GetParam())) {
    GTEST_SKIP() << "the " << backend_name(GetParam()) << " write watch is unavailable: " << why;
  }
}

std::string wgen_child(int backend, const std::function<void()> &body) {
  EXPECT_EQ(mem_layout()->pool, 0u) << "guest memory was reserved before the child chose its back end";
  ChildResult r = run_in_child([&] {
    if (plat_mem_watch_force(backend) != 1) {
      ADD_FAILURE() << "the " << backend_name(backend) << " write watch cannot be chosen";
    } else {
      mem_reserve_layout(0x7000000000ull, 0x7001000000ull);
      EXPECT_EQ(mem_set_heap_size(kHeapBytes, nullptr), 0u);
      mem_commit_range(heap(), kHeapBytes);
      body();
    }
    fflush(stdout);
    fflush(stderr);
    // _exit does not flush stdio, hence the two flushes above; the status carries any failed check
    // to the parent.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // A sanitizer report in the child does not change how it exits.
  EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
  return r.output;
}

u64 heap() { return mem_layout()->heap.base; }

void touch(u64 a, u64 n) {
  // Volatile keeps the compiler from dropping the store.
  for (u64 p = a; p < a + n; p += kPage) *reinterpret_cast<volatile u8 *>(p + 17) = 1;
}

u64 stamped(u64 lo, u64 hi, u64 since, int cpu) {
  u64 n = 0;
  gen_lock_s();
  for (u64 p = lo; p < hi; p += kPage) {
    const u64 *s = cpu ? gen_cpu_slot(p) : gen_slot(p, 0);
    // A page without a slot counts as not stamped.
    n += s && *s > since;
  }
  plat_mutex_unlock_shared(&gen_lock);
  return n;
}

u64 baseline(u64 a, u64 n) {
  u64 now = 0;
  EXPECT_GE(vk_mem_changed(a, n, 0, &now), 0);
  return now;
}

int epoch_step(u64 r0, u64 r1) {
  // Epoch, snapshot and freeze pass share one exclusive hold, so a shared holder cannot see the
  // epoch raised without its snapshot.
  gen_lock_x();
  ++ww_ep;
  snap_regions(r0, r1, ww_ep);
  int left = freeze_pass();
  plat_mutex_unlock(&gen_lock);
  return left;
}
