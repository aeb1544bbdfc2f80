/*
 * Pins down how the kernel-region allocator picks addresses: a request is rounded up to a size
 * class, then served from a block freed in that class or cut from a bump position that climbs from
 * the region base. The expected addresses are exact, so the address tests run in children where
 * nothing has been allocated yet. The parameterised cases at the end cover misuse, which must end
 * the process with a specific message.
 */
#include <cstring>

#include "tests/memory/mem_world.h"
#include "tests/support/fatal_case.h"

namespace {

constexpr u64 kKernel = 0x7010000000ull;

u64 alloc(u64 size, u64 align) { return reinterpret_cast<u64>(mem_kernel_alloc(size, align)); }

TEST(KernelAlloc, SmallestBlocksAreSixtyFourBytes) {
  in_child([] {
    EXPECT_EQ(alloc(0, 0), kKernel);
    EXPECT_EQ(alloc(1, 0), kKernel + 64);
    EXPECT_EQ(alloc(64, 0), kKernel + 128);
    EXPECT_EQ(alloc(65, 0), kKernel + 256);  // 128-byte class, 128-aligned
  });
}

TEST(KernelAlloc, AlignmentChoosesTheClass) {
  in_child([] {
    alloc(64, 0);
    // The class has to satisfy size and alignment together: 100 bytes alone would fit the 128-byte
    // class, but the alignment raises it to 4096, and the bump position of 64 is rounded up to
    // match.
    u64 p = alloc(100, 4096);
    EXPECT_EQ(p, kKernel + 4096);
    EXPECT_EQ(alloc(64, 0), kKernel + 8192);  // the 100 bytes took a whole 4 KiB block
  });
}

TEST(KernelAlloc, BumpIsRoundedToTheClassUpTo64KiB) {
  in_child([] {
    u64 a = alloc(64 << 10, 0);
    u64 b = alloc(64 << 10, 0);
    u64 c = alloc(64, 0);
    EXPECT_EQ(b, a + (64 << 10));
    EXPECT_EQ(c, b + (64 << 10));
    // The bump position is now 128 KiB + 64, so the next 64 KiB boundary is 192 KiB; full 1 MiB
    // alignment would have put the block at 1 MiB.
    u64 big = alloc(1 << 20, 0);  // 1 MiB blocks are only 64 KiB aligned
    EXPECT_EQ(big, c + (64 << 10));
  });
}

TEST(KernelAlloc, FreedBlocksAreReusedZeroed) {
  in_child([] {
    u64 a = alloc(512, 16);
    // The non-zero fill is what gives the zero check below its meaning, since a fresh block could
    // be zero anyway.
    memset(reinterpret_cast<void *>(a), 0xAB, 512);
    mem_kernel_free(reinterpret_cast<void *>(a), 512);
    u64 b = alloc(300, 16);  // the same 512-byte class
    EXPECT_EQ(b, a);
    const u8 *p = reinterpret_cast<const u8 *>(b);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(p[i], 0) << i;
    mem_kernel_free(nullptr, 64);  // ignored
  });
}

// A block allocated with an alignment above its size goes back to the class it came from, not
// to the smaller class its size alone would give.
TEST(KernelAlloc, FreeReturnsTheBlockToItsAllocationClass) {
  in_child([] {
    u64 p = alloc(100, 4096);
    mem_kernel_free(reinterpret_cast<void *>(p), 100);
    // The free passed only 100 bytes, so this request, in the 128-byte class, would get p if the
    // size alone chose the list.
    EXPECT_NE(alloc(100, 0), p);
    EXPECT_EQ(alloc(100, 4096), p);
  });
}

TEST(KernelAlloc, CommitsTheRegionAsItGrows) {
  in_child([] {
    EXPECT_EQ(page_state(kKernel), PLAT_MEM_RESERVED);
    alloc(64, 0);
    EXPECT_EQ(page_state(kKernel), PLAT_PROT_RW);
    EXPECT_EQ(page_state(kKernel + (64 << 10)), PLAT_MEM_RESERVED);
    alloc(64 << 10, 0);  // 64 KiB-aligned: [kKernel + 64 KiB, + 128 KiB)
    EXPECT_EQ(page_state(kKernel + (64 << 10)), PLAT_PROT_RW);
    EXPECT_EQ(page_state(kKernel + (128 << 10)), PLAT_MEM_RESERVED);
  });
}

class KernelAllocFails : public FatalCases {};
TEST_P(KernelAllocFails, EndsWithItsMessage) {
  mem_world();
  expect_fatal(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KernelAllocFails,
    ::testing::Values(
        FatalCase{"AlignmentNotAPowerOfTwo", [] { alloc(64, 48); }, "FATAL: mem_kernel_alloc: alignment 0x30"},
        FatalCase{"AlignmentAbove64KiB", [] { alloc(64, 128 << 10); }, "FATAL: mem_kernel_alloc: alignment 0x20000"},
        FatalCase{"LargerThanTheLargestClass", [] { alloc(1ull << 35, 0); },
              "FATAL: mem_kernel_alloc: 0x800000000 bytes"},
        FatalCase{"Exhausted",
              [] {
                alloc(256 << 20, 0);  // the whole region
                // One byte is rounded to the smallest class before the space check, hence 0x40 in
                // the message.
                alloc(1, 0);
              },
              "FATAL: kernel region exhausted (0x40 bytes)"},
        FatalCase{"FreeOutsideTheRegion", [] { mem_kernel_free(reinterpret_cast<void *>(0x7020000000ull), 64); },
              "FATAL: mem_kernel_free(0x7020000000): not in the kernel region"},
        FatalCase{"FreeTwice",
              [] {
                void *p = mem_kernel_alloc(64, 0);
                mem_kernel_free(p, 64);
                mem_kernel_free(p, 64);
              },
              "FATAL: mem_kernel_free(0x7010000000): not a block handed out"},
        FatalCase{"FreeLargerThanTheBlock",
              [] {
                void *p = mem_kernel_alloc(64, 0);
                mem_kernel_free(p, 65);
              },
              "FATAL: mem_kernel_free(0x7010000000): 0x41 bytes, the block holds 0x40"}),
    fatal_case_name);

}  // namespace
