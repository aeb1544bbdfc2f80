// Making records: the kind and memory class that the pool flags give, and no record without a
// device.
#include "tests/vk/mem/pool/pool_world.h"

namespace {

// Checks what vk_pool_init makes of a pool. One test walks a table of flag combinations and
// compares each record, and then the totals, with what the flags should give. The other runs in a
// child process without a device, where initialising must fail and leave nothing to resolve.
constexpr u64 kBase = 0x660000000000ull;

class Init : public PoolWorld {};

struct KindCase {
  u32 flags;
  int kind;  // 0: no record
  int cls;
};

TEST_F(Init, FlagsDecideKindAndClass) {
  // Order of precedence shows in the mixed rows: VIRTUAL wins over PHYSICAL, and GPU_NO_ACCESS
  // prevents a record only when PHYSICAL is not set.
  const KindCase table[] = {
      {QGX_MEMORY_POOL_FLAGS_CPU_CACHED, POOL_IMPORT, VK_MCLS_HOST_CACHED},
      {QGX_MEMORY_POOL_FLAGS_CPU_UNCACHED, POOL_IMPORT, VK_MCLS_HOST_UNC},
      {QGX_MEMORY_POOL_FLAGS_CPU_NO_ACCESS | QGX_MEMORY_POOL_FLAGS_CPU_CACHED, POOL_IMPORT, VK_MCLS_HOST_NOACC},
      {QGX_MEMORY_POOL_FLAGS_GPU_NO_ACCESS | QGX_MEMORY_POOL_FLAGS_CPU_CACHED, 0, 0},
      {QGX_MEMORY_POOL_FLAGS_GPU_NO_ACCESS | QGX_MEMORY_POOL_FLAGS_PHYSICAL, POOL_PHYS, VK_MCLS_DEVICE},
      {QGX_MEMORY_POOL_FLAGS_PHYSICAL, POOL_PHYS, VK_MCLS_DEVICE},
      {QGX_MEMORY_POOL_FLAGS_VIRTUAL | QGX_MEMORY_POOL_FLAGS_PHYSICAL, POOL_VIRT, VK_MCLS_DEVICE},
  };
  u64 at = kBase;
  for (const KindCase &c : table) {
    SCOPED_TRACE(testing::Message() << "flags " << std::hex << c.flags);
    pool_t *p = nullptr;
    logged([&] { p = init(at, 3 * MiB + 64 * KiB, c.flags); });
    // A step of 16 MiB is larger than the pool size of 3 MiB + 64 KiB, so the pools never overlap.
    at += 16 * MiB;
    const PoolRec *r = rec(p);
    if (!c.kind) {
      EXPECT_EQ(r, nullptr);
      continue;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, c.kind);
    EXPECT_EQ(rec_class(r), c.cls);
    EXPECT_EQ(r->key, p);
    EXPECT_EQ(r->lo, p->mem);
    EXPECT_EQ(r->size, p->size);
    EXPECT_EQ(r->flags, c.flags);
    // 3 MiB is 48 pages of 64 KiB, and the extra 64 KiB makes 49.
    if (c.kind == POOL_VIRT) EXPECT_EQ(r->npages, 49u);
    if (c.kind == POOL_PHYS) {
      const u64 ch = phys_chunk();
      // The chunk count rounds up, so a 1 MiB chunk would give 4. A pool no larger than one chunk
      // has a single one.
      EXPECT_EQ(r->nchunks, ch < r->size ? (r->size + ch - 1) / ch : 1u);
      EXPECT_NE(r->chunks, nullptr);
      EXPECT_NE(r->pseen, nullptr);
    }
  }
  VkMemStats st;
  vk_mem_stats(&st);
  // Six of the seven rows leave a record: 3 + 2 + 1.
  EXPECT_EQ(st.imported_pools, 3u);
  EXPECT_EQ(st.physical_pools, 2u);
  EXPECT_EQ(st.virtual_pools, 1u);
}

// Without a device nothing is made (and finalising does nothing).
TEST(InitWithoutDevice, Refused) {
  // This style starts the test binary afresh for the child, so a device made by an earlier test is
  // not inherited. The child reports through stderr, where "gen 1" means that finalising left the
  // generation unchanged, not that its value is 1.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        pool_t p{};
        p.flags = QGX_MEMORY_POOL_FLAGS_CPU_CACHED;
        p.mem = kBase;
        p.size = 64 * KiB;
        const int made = vk_pool_init(&p);
        VkMemSpan s;
        const int found = vk_mem_resolve(kBase, 16, &s);
        const u64 gen = vk_mem_gen();
        vk_pool_fini(&p);
        fprintf(stderr, "made %d found %d gen %d\n", made, found, vk_mem_gen() == gen);
        _exit(0);
      },
      testing::ExitedWithCode(0), "vk: MemoryPoolInitialize before vk_init.*made 0 found 0 gen 1");
}

}  // namespace
