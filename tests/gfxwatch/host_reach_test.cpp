// Where the graphics front end lets the host touch memory for the game, with guest memory in
// place: the game's heap (committed, or committed when first touched), and the rest of its
// block, which is reserved but no memory of the game's.
#include <gtest/gtest.h>

#include "gfx/qgx/api/qgx_pool.h"
#include "platform/plat_vm.h"
#include "tests/gfxwatch/watch_world.h"

namespace {

TEST(HostReach, GuestHeapIsTheGamesTheRestOfItsBlockIsNot) {
  watch_child(nullptr, nullptr, nullptr, [] {
    const u64 h = heap();  // 4 MiB of heap, the first 2 MiB committed
    EXPECT_EQ(qgx_host_may_read(h, kPage), 1);
    EXPECT_EQ(qgx_host_may_write(h + kPage, 16), 1);

    // The heap's second half is still reserved: it may be a pool's storage as it is, and a read
    // commits it first.
    ASSERT_EQ(page_state(h + 3 * kMiB), PLAT_MEM_RESERVED);
    EXPECT_EQ(qgx_storage_mapped(h + 2 * kMiB, 2 * kMiB), 1);
    EXPECT_EQ(page_state(h + 3 * kMiB), PLAT_MEM_RESERVED);
    EXPECT_EQ(qgx_host_may_read(h + 3 * kMiB, 16), 1);
    EXPECT_EQ(page_state(h + 3 * kMiB), PLAT_PROT_RW);

    // Past the heap's size the block is reserved but no memory of the game's.
    EXPECT_EQ(qgx_host_may_read(h + 4 * kMiB, 16), 0);
    EXPECT_EQ(qgx_host_may_write(h + 4 * kMiB - 8, 16), 0);
    EXPECT_EQ(qgx_storage_mapped(h + 4 * kMiB - kPage, 2 * kPage), 0);
    EXPECT_EQ(page_state(h + 4 * kMiB), PLAT_MEM_RESERVED);

  });
}

}  // namespace
