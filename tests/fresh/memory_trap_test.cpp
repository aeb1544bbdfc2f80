// Guest memory when writes are tracked by read-only traps (the back end used where the kernel
// cannot track them): the kernel cannot take such a trap, so mem_thaw must ready the pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/memory/memory.h"
#include "core/memory/memory_int.h"
#include "tests/support/child.h"

namespace {

TEST(TrapWatch, ThawedPagesTakeSystemCallWritesAndFreezingStillWorks) {
  ChildResult r = run_in_child([] {
    if (!plat_mem_watch_force(PLAT_WATCH_TRAP)) {
      printf("FAIL the trap back end is unavailable\n");
      return;
    }
    mem_reserve_layout(0x7000000000ull, 0x7000010000ull);
    mem_set_heap_size(4u << 20, nullptr);
    u64 a = mem_layout()->heap.base + 4096;
    *reinterpret_cast<volatile u64 *>(a + 64) = 1;  // committed and written once
    u64 pages[8];
    mem_written_pages(a, 4096, pages, 8);  // reset: the trap is armed again
    int p[2];
    if (pipe(p) != 0) return;
    (void)!write(p[1], "abcdefgh", 8);
    mem_thaw(a, 8);
    printf("%s read into a thawed page\n", read(p[0], reinterpret_cast<void *>(a), 8) == 8 ? "ok" : "FAIL");
    printf("%s the page counts as written\n", mem_written_peek(a, 4096, pages, 8) == 1 ? "ok" : "FAIL");
    u64 region = mem_layout()->heap.base;
    printf("%s freeze\n", freeze_at(region, mem_now_ms() + 10000) == 1 ? "ok" : "FAIL");
    *reinterpret_cast<volatile u64 *>(a + 128) = 2;
    printf("%s a write thaws\n", mem_frozen(region) == 0 ? "ok" : "FAIL");
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("FAIL"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ok a write thaws"), std::string::npos) << r.output;
}

}  // namespace
