// Where the graphics front end lets the host touch memory for the game, with guest memory in
// place: the game's heap (committed, or committed when first touched), the rest of its block,
// and the host's own memory above the guest's top, which only a pool's storage makes the game's.
#include <gtest/gtest.h>

#include <vector>

#include "gfx/qgx/api/qgx_pool.h"
#include "platform/plat_vm.h"
#include "tests/gfxwatch/watch_world.h"

namespace {

TEST(HostReach, GuestHeapIsTheGamesTheRestOfItsBlockAndHostMemoryAreNot) {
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

    // The host's own memory lies above the guest's top.
    std::vector<u8> host(64);
    const u64 at = (u64)(uintptr_t)host.data();
    EXPECT_EQ(qgx_host_may_read(at, host.size()), 0);
    EXPECT_EQ(qgx_storage_mapped(at, host.size()), 0);
    pool_t pool = {};
    pool.mem = at;
    pool.size = host.size();
    qgx_pool_index_add(&pool);
    EXPECT_EQ(qgx_host_may_write(at, host.size()), 1);
    qgx_pool_index_remove(&pool);
  });
}

}  // namespace
