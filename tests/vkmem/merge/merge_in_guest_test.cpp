// Merge-in reading the CPU's bytes from guest memory: a page that still waits for the GPU's bytes
// (read-trapped) holds stale bytes and is left out, without being filled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/memory/mem_trap.h"
#include "core/memory/memory.h"
#include "core/memory/memory_int.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/vk_merge_int.h"
#include "tests/support/child.h"

namespace {

constexpr u64 kPage = 4096;

TEST(MergeInGuest, ReadTrappedPageIsSkipped) {
  ChildResult r = run_in_child([] {
    mem_reserve_layout(0x7000000000ull, 0x7001000000ull);
    u64 heap = mem_layout()->heap.base;
    EXPECT_EQ(mem_set_heap_size(2ull << 20, nullptr), 0u);
    mem_commit_range(heap, 2ull << 20);
    if (mem_trap_init() != 1) {
      printf("no read traps here\n");
      _exit(0);
    }
    const u64 a = heap + kPage, n = 3 * kPage;
    // Guest memory: the CPU's bytes 0x11; the shadow: 0x22. The middle page gets GPU bytes 0x33
    // that wait behind a read trap.
    memset(reinterpret_cast<void *>(a), 0x11, n);
    std::vector<u8> gpu(kPage, 0x33);
    EXPECT_EQ(mem_trap(a + kPage, kPage, gpu.data()), 1);
    EXPECT_EQ(mem_trapped(a + kPage), 1);
    std::vector<u8> shadow(n, 0x22);
    PoolRec rec{};
    rec.lo = rec.import_lo = a;
    rec.size = n;
    rec.import_hi = a + n;
    rec.smap = shadow.data();
    EXPECT_EQ(merge_in(&rec, a + 100, a + n, nullptr, nullptr, 0, nullptr), 2 * kPage - 100);
    for (u64 i = 0; i < n; ++i) {
      u8 want = i < 100 || (i >= kPage && i < 2 * kPage) ? 0x22 : 0x11;
      if (shadow[i] != want) {
        ADD_FAILURE() << "shadow byte " << i << " is " << (int)shadow[i];
        break;
      }
    }
    EXPECT_EQ(mem_trapped(a + kPage), 1) << "the merge filled the trapped page";
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  if (r.output.find("no read traps here") != std::string::npos) GTEST_SKIP() << "read traps are unavailable";
}

}  // namespace
