// Copies that never fault (peek, read), writes past protection (poke), populated pages.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "platform/posix/vm/posix_vm_int.h"
#include "tests/platform/vm_test_util.h"

namespace {

// Four committed pages: 0 read-write, 1 read-only, 2 no access, 3 read-write; then 4 reserved.
class VmCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    a = vm_layout(8, {PLAT_PROT_RW, PLAT_PROT_RW, PLAT_PROT_RW, PLAT_PROT_RW});
    ASSERT_NE(a, 0u);
    memset((void *)a, 0x11, 4 * kPage);
    ASSERT_EQ(plat_mem_protect(a + kPage, kPage, PLAT_PROT_READ), 1);
    ASSERT_EQ(plat_mem_protect(a + 2 * kPage, kPage, PLAT_PROT_NONE), 1);
  }
  u64 a = 0;
};

}  // namespace

// A read fails where a plain read would fault; a peek reads past the protection and fails only
// where nothing is committed.
TEST_F(VmCopy, PeekAndReadFailInsteadOfFaulting) {
  struct Case {
    u64 at, n;
    int read_ok, peek_ok;
  } cases[] = {
      {0, 2 * kPage, 1, 1},          // read-write and read-only
      {kPage + 10, 100, 1, 1},
      {2 * kPage, 1, 0, 1},          // no access
      {kPage, 2 * kPage, 0, 1},      // runs into it
      {4 * kPage, 8, 0, 0},          // reserved
      {4 * kPage - 4, 8, 0, 0},      // runs into a reserved page
      {8 * kPage - 4, 8, 0, 0},      // past the end of the reservation
      {0, 0, 1, 1},
  };
  std::vector<u8> buf(4 * kPage, 0);
  for (const Case &c : cases) {
    EXPECT_EQ(plat_mem_read(a + c.at, buf.data(), c.n), c.read_ok) << c.at;
    EXPECT_EQ(plat_mem_peek(buf.data(), a + c.at, c.n), c.peek_ok) << c.at;
  }
  ASSERT_EQ(plat_mem_peek(buf.data(), a + kPage, 4), 1);
  EXPECT_EQ(buf[3], 0x11);
  buf.assign(buf.size(), 0);
  ASSERT_EQ(plat_mem_peek(buf.data(), a + 2 * kPage - 2, 4), 1);
  EXPECT_EQ(buf[3], 0x11) << "the bytes of the no-access page";
  EXPECT_EQ(plat_mem_state(a + 2 * kPage, ~0ull, nullptr), PLAT_PROT_NONE) << "its protection kept";
}

TEST_F(VmCopy, PokeWritesPastProtection) {
  const char text[] = "written past protection";
  ASSERT_EQ(plat_mem_poke(a + kPage + 100, text, sizeof text), 1);       // read-only
  ASSERT_EQ(plat_mem_poke(a + 3 * kPage - 5, text, sizeof text), 1);     // no access into rw
  EXPECT_EQ(memcmp((void *)(a + kPage + 100), text, sizeof text), 0);
  EXPECT_EQ(plat_mem_state(a + kPage, ~0ull, nullptr), PLAT_PROT_READ);  // protection kept
  ASSERT_EQ(plat_mem_protect(a + 2 * kPage, kPage, PLAT_PROT_RW), 1);
  EXPECT_EQ(memcmp((void *)(a + 3 * kPage - 5), text, sizeof text), 0);
}

// The seam that stands for a host without writes past protection: nothing is written.
TEST_F(VmCopy, RefusedPokesWriteNothing) {
  const u8 x[2] = {7, 7};
  pvm_poke_refuse(1);
  int refused = plat_mem_poke(a + kPage, x, 2);
  pvm_poke_refuse(0);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(((u8 *)a)[kPage], 0x11);
  EXPECT_EQ(plat_mem_poke(a + kPage, x, 2), 1);
  EXPECT_EQ(((u8 *)a)[kPage], 7);
}

TEST_F(VmCopy, PokeNeedsCommittedPages) {
  const u8 x = 1;
  EXPECT_EQ(plat_mem_poke(a + 4 * kPage, &x, 1), 0);
  EXPECT_EQ(plat_mem_poke(a + 4 * kPage - 1, &x, 2), 0);
  EXPECT_EQ(plat_mem_state(a + 4 * kPage, ~0ull, nullptr), PLAT_MEM_RESERVED);
  ASSERT_EQ(plat_mem_commit(a + 4 * kPage, kPage), 1);
  EXPECT_EQ(((u8 *)a)[4 * kPage], 0);
  EXPECT_EQ(plat_mem_poke(a + 8 * kPage - 1, &x, 2), 0);  // past the end of the reservation
}

TEST(VmPopulated, ListsRunsOfTouchedPages) {
  u64 a = vm_committed(16 * kPage, 0);
  ASSERT_NE(a, 0u);
  for (int p : {1, 2, 5, 15}) ((volatile u8 *)a)[p * kPage] = 1;
  u64 runs[8] = {};
  ASSERT_EQ(plat_mem_populated(a, 16 * kPage, runs, 4), 3);
  EXPECT_EQ(runs[0], a + kPage);
  EXPECT_EQ(runs[1], a + 3 * kPage);
  EXPECT_EQ(runs[2], a + 5 * kPage);
  EXPECT_EQ(runs[3], a + 6 * kPage);
  EXPECT_EQ(runs[4], a + 15 * kPage);
  EXPECT_EQ(runs[5], a + 16 * kPage);
  // At most max runs; the caller goes on from the end of the last one.
  ASSERT_EQ(plat_mem_populated(a, 16 * kPage, runs, 1), 1);
  EXPECT_EQ(runs[1], a + 3 * kPage);
  ASSERT_EQ(plat_mem_decommit(a + 2 * kPage, kPage), 1);
  ASSERT_EQ(plat_mem_populated(a, 6 * kPage, runs, 4), 2);
  EXPECT_EQ(runs[1], a + 2 * kPage);
  EXPECT_EQ(plat_mem_populated(a + 6 * kPage, 8 * kPage, runs, 4), 0);
  EXPECT_EQ(plat_mem_populated(a, 16 * kPage, runs, 0), 0);
}
