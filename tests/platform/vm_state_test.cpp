// plat_mem_state and plat_mem_readable: state codes and where a stretch ends.
#include <gtest/gtest.h>

#include "tests/platform/vm_test_util.h"

namespace {

// A reservation of 8 pages: [0,2) read-write, [2,3) read-only, [3,4) no access, [4,8) reserved.
class VmState : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the four listed pages are committed; the other four stay reserved.
    a = vm_layout(8, {PLAT_PROT_RW, PLAT_PROT_RW, PLAT_PROT_READ, PLAT_PROT_NONE});
    ASSERT_NE(a, 0u);
  }
  u64 a = 0;
};

}  // namespace

TEST_F(VmState, ReportsStateAndEndOfEachStretch) {
  struct Case {
    u64 at, limit;  // page offsets
    int state;
    u64 end;
  } cases[] = {
      {0, 100, PLAT_PROT_RW, 2},
      {1, 100, PLAT_PROT_RW, 2},
      {0, 1, PLAT_PROT_RW, 1},  // capped at the limit
      {2, 100, PLAT_PROT_READ, 3},
      {3, 100, PLAT_PROT_NONE, 4},
      {4, 100, PLAT_MEM_RESERVED, 8},  // ends with the reservation
      {5, 6, PLAT_MEM_RESERVED, 6},
  };
  // The end is the nearer of the change of state and the limit: from page 0 it is 2 with limit
  // 100, but 1 with limit 1.
  for (const Case &c : cases) {
    u64 end = 0;
    EXPECT_EQ(plat_mem_state(a + c.at * kPage, a + c.limit * kPage, &end), c.state) << c.at;
    EXPECT_EQ(end, a + c.end * kPage) << c.at;
  }
  u64 end = 0;
  EXPECT_EQ(plat_mem_state(a + 100, a + 300, &end), PLAT_PROT_RW);  // unaligned address, limit
  // The end is the limit itself, not rounded to a page.
  EXPECT_EQ(end, a + 300);
}

// With pages 37 to 56 made read-only, the runs are 3 to 37, 37 to 57 and 57 to 100. The last one
// crosses page 64, so a scan by 64-bit words must carry on into the next word.
TEST_F(VmState, RunsAreLongerThanAWord) {
  u64 b = vm_committed(100 * kPage, 0);
  ASSERT_EQ(plat_mem_protect(b + 37 * kPage, 20 * kPage, PLAT_PROT_READ), 1);
  u64 end = 0;
  EXPECT_EQ(plat_mem_state(b + 3 * kPage, ~0ull, &end), PLAT_PROT_RW);
  EXPECT_EQ(end, b + 37 * kPage);
  // end is passed by value as the address and again as the output, so each query starts where the
  // last one stopped.
  EXPECT_EQ(plat_mem_state(end, ~0ull, &end), PLAT_PROT_READ);
  EXPECT_EQ(end, b + 57 * kPage);
  EXPECT_EQ(plat_mem_state(end, ~0ull, &end), PLAT_PROT_RW);
  EXPECT_EQ(end, b + 100 * kPage);
}

TEST_F(VmState, FreeStretchEndsAtTheNextMapping) {
  u64 f = vm_free_range(4 << 20);
  ASSERT_EQ(plat_mem_reserve(f + (2 << 20), kPage, 0), 1);
  u64 end = 0;
  // The query starts 1 MiB into the free range, and the page reserved at 2 MiB bounds it.
  EXPECT_EQ(plat_mem_state(f + (1 << 20), ~0ull, &end), PLAT_MEM_FREE);
  EXPECT_EQ(end, f + (2 << 20));
  EXPECT_EQ(plat_mem_state(f + (1 << 20), f + (1 << 20) + kPage, &end), PLAT_MEM_FREE);
  EXPECT_EQ(end, f + (1 << 20) + kPage);
}

TEST_F(VmState, QueryOutsideUserSpaceFails) {
  u64 end = 0;
  EXPECT_EQ(plat_mem_state(0x800000000000ull, 0x800000010000ull, &end), PLAT_MEM_FREE);
  EXPECT_EQ(end, 0x800000010000ull);
  // The limit lies below the address here, and the end still comes back as the limit.
  EXPECT_EQ(plat_mem_state(~0ull - kPage, 5, &end), PLAT_MEM_FREE);
  EXPECT_EQ(end, 5u);
}

static const char kReadOnly[] = "read-only data";

TEST_F(VmState, HostMemoryOutsideReservations) {
  int local = 1;
  EXPECT_EQ(plat_mem_state((u64)&local, ~0ull, nullptr), PLAT_PROT_RW);
  EXPECT_EQ(plat_mem_state((u64)kReadOnly, ~0ull, nullptr), PLAT_PROT_READ);
  // Code is executable: "any other" access, though readable.
  u64 code = (u64)(void *)&plat_mem_state;
  // A state of no access therefore does not prove that memory is unreadable; plat_mem_readable
  // answers that.
  EXPECT_EQ(plat_mem_state(code, ~0ull, nullptr), PLAT_PROT_NONE);
  EXPECT_TRUE(plat_mem_readable(code, 16));
  EXPECT_TRUE(plat_mem_readable((u64)&local, sizeof local));
}

TEST_F(VmState, Readable) {
  struct Case {
    u64 at, n;  // bytes from a
    int readable;
  } cases[] = {
      {0, 2 * kPage, 1},
      {kPage, 2 * kPage, 1},  // read-write then read-only
      {2 * kPage, 0, 1},      // n = 0: the one stretch at addr
      {2 * kPage, 2 * kPage, 0},
      {3 * kPage, 0, 0},
      {4 * kPage, 1, 0},
      {0, 8 * kPage, 0},
  };
  // The whole range has to be readable: two pages from page 2 fail because page 3 has no access.
  for (const Case &c : cases) EXPECT_EQ(plat_mem_readable(a + c.at, c.n), c.readable) << c.at;
  EXPECT_EQ(plat_mem_readable(vm_free_range(kPage), 1), 0);
  // Address plus length wraps past zero to 89, and the wrapped range must not pass as a short one.
  EXPECT_EQ(plat_mem_readable(~0ull - 10, 100), 0);
}
