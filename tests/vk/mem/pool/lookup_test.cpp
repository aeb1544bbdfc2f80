// The index lookup: which pool answers an address, what is cached, and lookups by a pool's own
// start.
#include "tests/vk/mem/pool/pool_world.h"

namespace {

constexpr u64 kBase = 0x600000000000ull;

class Lookup : public PoolWorld {};

struct Want {
  u64 addr, size;
  int pool;  // index into the pools of the test, -1: the resolve fails
};

// Overlapping pools: the one with the larger start wins, then the later inserted; a range must
// lie inside one pool.
TEST_F(Lookup, OverlappingPoolsLargerStartThenLaterInsertedWin) {
  pool_t *ps[] = {
      init(kBase, 1 * MiB),                   // 0: the outer pool
      init(kBase + 256 * KiB, 256 * KiB),     // 1: inside 0
      init(kBase + 256 * KiB, 128 * KiB),     // 2: same start as 1, inserted later, shorter
      init(kBase + 1 * MiB, 64 * KiB),        // 3: right behind 0
  };
  VkBuffer bufs[4];
  for (int i = 0; i < 4; i++) give_buffer(ps[i], bufs[i] = new_buffer());
  const Want table[] = {
      {kBase, 16, 0},
      {kBase + 256 * KiB - 16, 16, 0},          // ends where 1 and 2 start
      {kBase + 256 * KiB, 16, 2},               // 1 and 2 start here: the later one
      {kBase + 384 * KiB - 16, 16, 2},
      {kBase + 384 * KiB - 16, 32, 1},          // past 2's end: only 1 holds it
      {kBase + 400 * KiB, 16, 1},
      {kBase + 512 * KiB, 16, 0},               // behind 1: the outer pool again
      {kBase + 1 * MiB - 16, 16, 0},
      {kBase + 1 * MiB - 16, 32, -1},           // across 0 and 3
      {kBase + 1 * MiB, 16, 3},
      {kBase + 1 * MiB + 64 * KiB - 8, 16, -1}, // past 3's end
      {kBase - 16, 32, -1},                     // begins before any pool
  };
  for (const Want &w : table) {
    VkMemSpan s;
    const int ok = vk_mem_resolve(w.addr, w.size, &s);
    SCOPED_TRACE(testing::Message() << std::hex << w.addr << "+" << w.size);
    if (w.pool < 0) {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(s.buffer, VK_NULL_HANDLE);
      EXPECT_EQ(s.pool, nullptr);
      continue;
    }
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(s.buffer, bufs[w.pool]);
    EXPECT_EQ(s.pool, rec(ps[w.pool]));
    EXPECT_EQ(s.offset, w.addr - ps[w.pool]->mem);
    EXPECT_EQ(s.avail, ps[w.pool]->mem + ps[w.pool]->size - w.addr);
    EXPECT_EQ(s.cls, VK_MCLS_HOST_CACHED);
  }
}

// A pool that overlaps another is never answered from the cache: a buffer changed by hand
// (without telling anyone) shows at once. A pool alone is cached: the old buffer still shows.
TEST_F(Lookup, OverlappingPoolsAreNeverCached) {
  pool_t *outer = init(kBase, 1 * MiB);
  pool_t *inner = init(kBase + 256 * KiB, 64 * KiB);
  pool_t *alone = init(kBase + 4 * MiB, 64 * KiB);
  const VkBuffer b_outer = new_buffer(), b_inner = new_buffer(), b_alone = new_buffer();
  give_buffer(outer, b_outer);
  give_buffer(inner, b_inner);
  give_buffer(alone, b_alone);
  const u64 addrs[] = {kBase + 16, kBase + 256 * KiB + 16, kBase + 4 * MiB + 16};
  pool_t *owners[] = {outer, inner, alone};
  for (u64 a : addrs) {
    VkMemSpan s;
    ASSERT_EQ(vk_mem_resolve(a, 16, &s), 1);
  }
  const VkBuffer fresh[] = {new_buffer(), new_buffer(), new_buffer()};
  for (int i = 0; i < 3; i++) give_buffer(owners[i], fresh[i], /*quiet=*/true);
  VkMemSpan s;
  ASSERT_EQ(vk_mem_resolve(addrs[0], 16, &s), 1);
  EXPECT_EQ(s.buffer, fresh[0]) << "the outer pool was answered from the cache";
  ASSERT_EQ(vk_mem_resolve(addrs[1], 16, &s), 1);
  EXPECT_EQ(s.buffer, fresh[1]) << "the inner pool was answered from the cache";
  ASSERT_EQ(vk_mem_resolve(addrs[2], 16, &s), 1);
  EXPECT_EQ(s.buffer, b_alone) << "a pool alone is cached";
}

// A range whose end wraps around fails, is not answered by the slot of its start, and leaves
// that slot as it was.
TEST_F(Lookup, WrappingRangeFailsWithoutTouchingTheCache) {
  pool_t *p = init(kBase, 1 * MiB);
  const VkBuffer b = new_buffer();
  give_buffer(p, b);
  VkMemSpan s;
  ASSERT_EQ(vk_mem_resolve(kBase + 64, 16, &s), 1);
  give_buffer(p, new_buffer(), /*quiet=*/true);
  EXPECT_EQ(vk_mem_resolve(kBase + 64, ~0ull - kBase, &s), 0);  // kBase + 64 + size wraps to 63
  EXPECT_EQ(s.buffer, VK_NULL_HANDLE);
  EXPECT_EQ(s.avail, 0u);
  ASSERT_EQ(vk_mem_resolve(kBase + 64, 16, &s), 1);
  EXPECT_EQ(s.buffer, b) << "the slot was refilled or emptied";
}

// Pools that share a start: the lookups by a pool's own start find that pool, whichever was
// inserted last. (A pool of no bytes is refused: the smallest here has a page.)
TEST_F(Lookup, OwnStartLookupsCompareKeysAmongEqualStarts) {
  pool_t *first = init(kBase, 1 * MiB);
  pool_t *second = init(kBase, 512 * KiB);
  pool_t *small = init(kBase, 4 * KiB);
  ASSERT_NE(rec(first), nullptr);
  EXPECT_NE(rec(first), rec(second));
  EXPECT_EQ(rec(first)->key, first);
  EXPECT_EQ(rec(second)->key, second);
  EXPECT_EQ(rec(small)->key, small);

  // Imported memory needs the replay drained before finalising; only the pool that has it.
  const VkDeviceMemory fake = (VkDeviceMemory)(uintptr_t)0x1000;
  plat_mutex_lock(&vk_pool_lock);
  pool_find_own(first)->mem = fake;
  plat_mutex_unlock(&vk_pool_lock);
  EXPECT_EQ(vk_pool_needs_drain(first), 1);
  EXPECT_EQ(vk_pool_needs_drain(second), 0);
  EXPECT_EQ(vk_pool_needs_drain(small), 0);
  plat_mutex_lock(&vk_pool_lock);
  pool_find_own(first)->mem = VK_NULL_HANDLE;
  plat_mutex_unlock(&vk_pool_lock);

  // MapVirtual finds its virtual pool among others at the same start (the later one covers only
  // the first page, so the page mapped lies past it).
  pool_t *phys = init_phys(kBase + 16 * MiB, 1 * MiB);
  const VkBuffer chunk = give_chunk(phys, 0);
  pool_t *virt = init_virt(kBase + 32 * MiB, 1 * MiB);
  init(kBase + 32 * MiB, 64 * KiB, QGX_MEMORY_POOL_FLAGS_VIRTUAL);
  const qgx_mapping_t q = req(phys, 128 * KiB, 512 * KiB, 64 * KiB);
  ASSERT_EQ(vk_pool_map_virtual(virt, 1, &q), 1);
  u64 pa = 0;
  EXPECT_EQ(vk_mem_virt_phys(kBase + 32 * MiB + 512 * KiB + 16, &pa), 1);
  EXPECT_EQ(pa, kBase + 16 * MiB + 128 * KiB + 16);
  VkMemSpan s;
  ASSERT_EQ(vk_mem_resolve(kBase + 32 * MiB + 512 * KiB + 16, 16, &s), 1);
  EXPECT_EQ(s.buffer, chunk);
}

}  // namespace
