// The per-thread resolve cache: an answer stays only while nothing that could change a resolution
// has happened.
#include "tests/vk/mem/pool/pool_world.h"

namespace {

constexpr u64 kBase = 0x610000000000ull;

class Cache : public PoolWorld {};

struct Change {
  const char *what;
  std::function<void()> run;
};

// Each change of the table, made after an address was cached and its buffer swapped by hand
// (unannounced), makes the next resolve take the index and see the new buffer.
TEST_F(Cache, AnyChangeRaisesPoolGenAndDropsCachedAnswers) {
  pool_t *cached = init(kBase, 1 * MiB);
  pool_t *other = init(kBase + 8 * MiB, 64 * KiB);
  pool_t *phys = init_phys(kBase + 16 * MiB, 1 * MiB);
  pool_t *virt = init_virt(kBase + 32 * MiB, 1 * MiB);
  pool_t *never = pool(kBase + 48 * MiB, 64 * KiB);
  pool_t *spare = pool(kBase + 64 * MiB, 64 * KiB);
  give_buffer(cached, new_buffer());
  give_buffer(other, new_buffer());
  give_chunk(phys, 0);

  const qgx_mapping_t map = req(phys, 0, 0, 64 * KiB);
  const Change table[] = {
      {"a pool initialised", [&] { EXPECT_EQ(vk_pool_init(spare), 1); }},
      {"a pool finalised", [&] { vk_pool_fini(spare); }},
      {"a pool never indexed finalised", [&] { vk_pool_fini(never); }},
      {"a pool initialised again", [&] { EXPECT_EQ(vk_pool_init(other), 1); }},
      {"MapVirtual", [&] { EXPECT_EQ(vk_pool_map_virtual(virt, 1, &map), 1); }},
      {"a chunk backed", [&] { give_chunk(phys, 0); }},
  };
  for (const Change &c : table) {
    SCOPED_TRACE(c.what);
    VkMemSpan s;
    ASSERT_EQ(vk_mem_resolve(kBase + 4096, 64, &s), 1);
    const VkBuffer before = s.buffer, swapped = new_buffer();
    give_buffer(cached, swapped, /*quiet=*/true);
    ASSERT_EQ(vk_mem_resolve(kBase + 4096, 64, &s), 1);
    ASSERT_EQ(s.buffer, before) << "not answered from the cache to begin with";
    const u64 gen = vk_mem_gen();
    logged(c.run);
    EXPECT_GT(vk_mem_gen(), gen);
    ASSERT_EQ(vk_mem_resolve(kBase + 4096, 64, &s), 1);
    EXPECT_EQ(s.buffer, swapped);
    EXPECT_EQ(s.offset, 4096u);
  }
}

// A cached answer is the index's answer, member by member; with KZV_RESOLVE_CHECK a cache that
// disagrees with the index stops the process.
TEST_F(Cache, ResolveCheckStopsAtACacheThatDiffersFromTheIndex) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KZV_RESOLVE_CHECK", "1", 1);
        vk_pool_test_reread();
        pool_t *p = init(kBase, 1 * MiB);
        give_buffer(p, new_buffer());
        VkMemSpan s;
        for (int i = 0; i < 3; i++)
          if (!vk_mem_resolve(kBase + 256, 16, &s)) _exit(3);  // hits agree with the index
        give_buffer(p, new_buffer(), /*quiet=*/true);
        vk_mem_resolve(kBase + 256, 16, &s);
        _exit(0);
      },
      testing::ExitedWithCode(70), "vk: resolve cache of 0x610000000100 differs from the pool index");
}

}  // namespace
