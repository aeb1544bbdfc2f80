// Many protection changes split the address space into memory maps, of which the kernel allows
// vm.max_map_count. Watching and freezing stay below that limit and fail softly near it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <vector>

#include "tests/platform/vm_test_util.h"
#include "tests/support/child.h"

namespace {

// Pages enough that protecting every other one would need more maps than the kernel allows.
long pages_past_the_limit(long max) { return 2 * max + 1024; }

}  // namespace

TEST(WatchMaps, ScatteredWritesStayUnderTheMapLimit) {
  long max = vm_max_map_count();
  if (max > 262144) GTEST_SKIP() << "vm.max_map_count is " << max << ": too high to reach in a test";
  ChildResult r = run_in_child([max] {
    if (!plat_mem_watch_force(PLAT_WATCH_TRAP)) _exit(9);
    u64 pages = (u64)pages_past_the_limit(max);
    u64 a = vm_committed(pages * kPage, 1);
    if (!a) _exit(10);
    for (u64 p = 0; p < pages; p += 2) ((volatile u8 *)a)[p * kPage] = 1;
    long lines = vm_maps_lines();
    printf("%ld memory maps of %ld allowed\n", lines, max);
    fflush(stdout);
    if (lines >= max) _exit(11);
    std::vector<u64> got(pages);
    i64 k = plat_mem_written(a, pages * kPage, got.data(), pages, 1);
    std::vector<bool> seen(pages);
    for (i64 i = 0; i < k; i++) seen[(got[i] - a) / kPage] = true;
    for (u64 p = 0; p < pages; p += 2) {
      if (!seen[p]) _exit(12);  // a written page not reported
    }
    // The reset closes every page again, and the maps merge back.
    if (vm_maps_lines(a, a + pages * kPage) > 2) _exit(13);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(WatchMaps, FreezingIsRefusedBeforeTheMapLimit) {
  long max = vm_max_map_count();
  if (max > 262144) GTEST_SKIP() << "vm.max_map_count is " << max << ": too high to reach in a test";
  ChildResult r = run_in_child([max] {
    u64 pages = (u64)pages_past_the_limit(max);
    u64 a = vm_committed(pages * kPage, 0);
    if (!a) _exit(10);
    u64 p = 0;
    while (p < pages && plat_mem_protect(a + p * kPage, kPage, PLAT_PROT_READ)) p += 2;
    if (p >= pages) _exit(11);  // never refused
    if (vm_maps_lines() >= max) _exit(12);
    if (plat_mem_state(a + p * kPage, ~0ull, nullptr) != PLAT_PROT_RW) _exit(13);
    // Giving access back still works, and so does memory.
    if (!plat_mem_protect(a, kPage, PLAT_PROT_RW)) _exit(14);
    ((volatile u8 *)a)[0] = 1;
    if (!plat_mem_commit(a, pages * kPage)) _exit(15);
    if (vm_maps_lines(a, a + pages * kPage) != 1) _exit(16);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("[host] vm: protecting"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("refused"), std::string::npos) << r.output;
}
