// Reservations at fixed addresses, commit, decommit and protection.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>

#include "tests/platform/vm_test_util.h"

// vm_free_range has already unmapped the range it found, so the reservation itself has to claim
// it. With no real limit given, the stretch must end exactly 1 MiB on.
TEST(VmReserve, ReservesExactlyWhereAsked) {
  u64 a = vm_free_range(1 << 20);
  ASSERT_NE(a, 0u);
  ASSERT_EQ(plat_mem_reserve(a, 1 << 20, 0), 1);
  u64 end = 0;
  EXPECT_EQ(plat_mem_state(a, ~0ull, &end), PLAT_MEM_RESERVED);
  EXPECT_EQ(end, a + (1 << 20));
  EXPECT_FALSE(plat_mem_readable(a, 1));
}

TEST(VmReserve, TakenAddressReturnsZeroAndLeavesNothingNew) {
  u64 a = vm_free_range(8 * kPage);
  ASSERT_NE(a, 0u);
  // Something else owns pages 4..5 of the range.
  void *other = mmap((void *)(a + 4 * kPage), 2 * kPage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // Kernels that don't know the no-replace flag treat the address as a hint, so the result is
  // compared with the place asked for.
  ASSERT_EQ((u64)other, a + 4 * kPage);
  memset(other, 0x5a, 2 * kPage);
  // Counted with the other mapping in place, so an equal count later shows that the refused calls
  // left no map behind.
  long lines = vm_maps_lines();

  EXPECT_EQ(plat_mem_reserve(a + 4 * kPage, kPage, 0), 0);  // wholly inside
  EXPECT_EQ(plat_mem_reserve(a, 8 * kPage, 1), 0);          // overlapping it

  EXPECT_EQ(vm_maps_lines(), lines);
  u64 end = 0;
  EXPECT_EQ(plat_mem_state(a, a + 8 * kPage, &end), PLAT_MEM_FREE);
  // Pages 0 to 3 are still free, and the free stretch stops where the other mapping begins.
  EXPECT_EQ(end, a + 4 * kPage);
  EXPECT_EQ(plat_mem_state(a + 4 * kPage, ~0ull, &end), PLAT_PROT_RW);
  EXPECT_EQ(((u8 *)other)[kPage], 0x5a);
  munmap(other, 2 * kPage);
}

TEST(VmReserve, RefusesBadArguments) {
  u64 a = vm_free_range(1 << 20);
  EXPECT_EQ(plat_mem_reserve(a + 1, kPage, 0), 0);
  EXPECT_EQ(plat_mem_reserve(a, 0, 0), 0);
  // Two pages from here end at 0x800000001000, past the 47-bit user address space.
  EXPECT_EQ(plat_mem_reserve(0x7ffffffff000ull, 2 * kPage, 0), 0);
  EXPECT_EQ(plat_mem_state(a, a + 1, nullptr), PLAT_MEM_FREE);
}

TEST(VmReserve, CommitDecommitRoundTripDropsContents) {
  u64 a = vm_reserve(16 * kPage, 0);
  ASSERT_NE(a, 0u);
  ASSERT_EQ(plat_mem_commit(a + kPage, 2 * kPage), 1);
  u8 *p = (u8 *)(a + kPage);
  p[0] = 7;
  p[kPage] = 8;
  ASSERT_EQ(plat_mem_commit(a + kPage, kPage), 1);  // again: contents stay
  EXPECT_EQ(p[0], 7);
  // Only the first of the two pages is dropped. Its neighbour must keep the 8, and committing the
  // dropped page again must give zeros, not the old 7.
  ASSERT_EQ(plat_mem_decommit(a + kPage, kPage), 1);
  EXPECT_EQ(plat_mem_state(a + kPage, ~0ull, nullptr), PLAT_MEM_RESERVED);
  EXPECT_EQ(p[kPage], 8);
  ASSERT_EQ(plat_mem_commit(a + kPage, kPage), 1);
  EXPECT_EQ(p[0], 0);
}

TEST(VmReserve, OperationsNeedOneReservation) {
  u64 a = vm_reserve(4 * kPage, 0);
  ASSERT_NE(a, 0u);
  u64 free_a = vm_free_range(kPage);
  EXPECT_EQ(plat_mem_commit(free_a, kPage), 0);
  EXPECT_EQ(plat_mem_decommit(free_a, kPage), 0);
  EXPECT_EQ(plat_mem_commit(a + 3 * kPage, 2 * kPage), 0);  // runs past the end
  ASSERT_EQ(plat_mem_commit(a, 4 * kPage), 1);
  // Page 3 is committed but the page after it lies outside the reservation. The call must refuse
  // as a whole, so page 3 stays read-write.
  EXPECT_EQ(plat_mem_protect(a + 3 * kPage, 2 * kPage, PLAT_PROT_READ), 0);
  EXPECT_EQ(plat_mem_state(a + 3 * kPage, ~0ull, nullptr), PLAT_PROT_RW);
}

TEST(VmReserve, ProtectNeedsCommittedPages) {
  u64 a = vm_reserve(4 * kPage, 0);
  ASSERT_EQ(plat_mem_commit(a, kPage), 1);
  // Page 1 is only reserved, so the request fails and page 0 keeps its protection too.
  EXPECT_EQ(plat_mem_protect(a, 2 * kPage, PLAT_PROT_READ), 0);
  EXPECT_EQ(plat_mem_state(a, ~0ull, nullptr), PLAT_PROT_RW);
  EXPECT_EQ(plat_mem_protect(a, kPage, 7), 1);  // anything else: no access
  EXPECT_EQ(plat_mem_state(a, ~0ull, nullptr), PLAT_PROT_NONE);
  EXPECT_FALSE(plat_mem_readable(a, 1));
}

TEST(VmReserve, AllocIsZeroedReadWriteAndProtectable) {
  u8 *p = (u8 *)plat_mem_alloc(3 * kPage);
  ASSERT_NE(p, nullptr);
  // The or is zero only if both the first and the last byte are zero.
  EXPECT_EQ(p[0] | p[3 * kPage - 1], 0);
  p[kPage] = 1;
  EXPECT_EQ(plat_mem_state((u64)p, (u64)p + 3 * kPage, nullptr), PLAT_PROT_RW);
  ASSERT_EQ(plat_mem_protect((u64)p + kPage, kPage, PLAT_PROT_READ), 1);
  u64 end = 0;
  EXPECT_EQ(plat_mem_state((u64)p + kPage, ~0ull, &end), PLAT_PROT_READ);
  EXPECT_EQ(end, (u64)p + 2 * kPage);
  EXPECT_EQ(plat_mem_alloc(0), nullptr);
}

TEST(VmReserve, ReplaceAnonPutsFreshMemoryBack) {
  u64 a = vm_committed(4 * kPage, 0);
  ASSERT_NE(a, 0u);
  memset((void *)a, 0x33, 4 * kPage);
  // A device mapping would have taken the range; anything mapped there is replaced.
  ASSERT_EQ(plat_mem_replace_anon(a + kPage, 2 * kPage), 1);
  // Pages 1 and 2 were replaced, so the first byte of one and the last byte of the other read
  // zero, while page 0 keeps its 0x33.
  EXPECT_EQ(((u8 *)a)[kPage], 0);
  EXPECT_EQ(((u8 *)a)[3 * kPage - 1], 0);
  EXPECT_EQ(((u8 *)a)[0], 0x33);
  u64 end = 0;
  EXPECT_EQ(plat_mem_state(a, ~0ull, &end), PLAT_PROT_RW);
  // The fresh pages must count as committed read-write again, so all four pages form one stretch.
  EXPECT_EQ(end, a + 4 * kPage);
  EXPECT_EQ(plat_mem_replace_anon(vm_free_range(kPage), kPage), 0);
}

TEST(VmReserve, AlignedAlloc) {
  // The list starts below the size of a pointer, an alignment that posix_memalign itself would
  // reject.
  for (size_t align : {1ul, 8ul, 64ul, 4096ul, 65536ul}) {
    void *p = plat_aligned_alloc(100, align);
    ASSERT_NE(p, nullptr) << align;
    EXPECT_EQ((uintptr_t)p % align, 0u) << align;
    memset(p, 1, 100);
    plat_aligned_free(p);
  }
  // An alignment must be a power of two; 48 and 0 are not.
  EXPECT_EQ(plat_aligned_alloc(100, 48), nullptr);
  EXPECT_EQ(plat_aligned_alloc(100, 0), nullptr);
}
