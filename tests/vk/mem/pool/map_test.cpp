// MapVirtual: all requests or none, and what finalising a physical pool does to the pages that
// name it.
#include "tests/vk/mem/pool/pool_world.h"

namespace {

constexpr u64 kPhys = 0x630000000000ull;
constexpr u64 kVirt = 0x630100000000ull;
constexpr u64 kPage = 64 * KiB;

class Map : public PoolWorld {
 protected:
  // Where a virtual address lands (0: unmapped).
  static u64 phys_of(u64 addr) {
    u64 pa = 0;
    vk_mem_virt_phys(addr, &pa);
    return pa;
  }
};

struct BadBatch {
  const char *what;
  int bad;     // 0: an unknown physical pool, 1: pages past the virtual pool, 2: past the physical pool
  const char *line;  // the line that names the cause, if any
};

// A batch with one bad request among good ones changes no page, tells the sparse textures
// nothing and fails; the same batch without the bad request applies every request.
TEST_F(Map, AllRequestsOrNone) {
  pool_t *phys = init_phys(kPhys, 1 * MiB);
  give_chunk(phys, 0);
  pool_t *stranger = pool(kPhys + 64 * MiB, 1 * MiB, QGX_MEMORY_POOL_FLAGS_PHYSICAL);  // never initialised
  pool_t *virt = init_virt(kVirt, 1 * MiB);
  const qgx_mapping_t before = req(phys, 15 * kPage, 2 * kPage, kPage);
  ASSERT_EQ(vk_pool_map_virtual(virt, 1, &before), 1);
  const size_t remaps_before = remaps().size();

  const BadBatch table[] = {
      {"unknown physical pool", 0, "vk: MapVirtual request 2 names physical pool"},
      {"pages past the virtual pool", 1, nullptr},
      {"pages past the physical pool", 2, nullptr},
  };
  for (const BadBatch &b : table) {
    SCOPED_TRACE(b.what);
    qgx_mapping_t batch[3] = {
        req(phys, 0, 0, 2 * kPage),                 // maps pages 0 and 1
        req(nullptr, 0, 2 * kPage, kPage),          // unmaps page 2
        req(phys, 4 * kPage, 8 * kPage, kPage),     // replaced below by a bad one
    };
    if (b.bad == 0) batch[2] = req(stranger, 0, 8 * kPage, kPage);
    if (b.bad == 1) batch[2] = req(phys, 0, 15 * kPage, 2 * kPage);
    if (b.bad == 2) batch[2] = req(phys, 1 * MiB - kPage, 8 * kPage, 2 * kPage);
    const std::string log = logged([&] { EXPECT_EQ(vk_pool_map_virtual(virt, 3, batch), 0); });
    EXPECT_EQ(count(log, "vk: MapVirtual on pool 0x630100000000 failed"), 1) << log;
    if (b.line) EXPECT_EQ(count(log, b.line), 1) << log;
    EXPECT_EQ(phys_of(kVirt), 0u) << "the first request was applied";
    EXPECT_EQ(phys_of(kVirt + 2 * kPage), kPhys + 15 * kPage) << "the second request was applied";
    EXPECT_EQ(remaps().size(), remaps_before) << "sparse textures were told";
  }

  const qgx_mapping_t good[3] = {
      req(phys, 0, 0, 2 * kPage),
      req(nullptr, 0, 2 * kPage, kPage),
      req(phys, 4 * kPage, 8 * kPage, kPage),
  };
  ASSERT_EQ(vk_pool_map_virtual(virt, 3, good), 1);
  EXPECT_EQ(phys_of(kVirt + kPage + 7), kPhys + kPage + 7);
  EXPECT_EQ(phys_of(kVirt + 2 * kPage), 0u);
  EXPECT_EQ(phys_of(kVirt + 8 * kPage), kPhys + 4 * kPage);
  const std::vector<TexCall> r = remaps();
  ASSERT_EQ(r.size(), remaps_before + 3);
  EXPECT_EQ(r[remaps_before + 0], (TexCall{kVirt, 2 * kPage, nullptr}));
  EXPECT_EQ(r[remaps_before + 1], (TexCall{kVirt + 2 * kPage, kPage, nullptr}));
  EXPECT_EQ(r[remaps_before + 2], (TexCall{kVirt + 8 * kPage, kPage, nullptr}));
}

// MapVirtual on a pool that is not virtual, or not initialised, fails.
TEST_F(Map, OnlyVirtualPoolsMap) {
  pool_t *phys = init_phys(kPhys, 1 * MiB);
  pool_t *plain = init(kVirt, 1 * MiB);
  pool_t *absent = pool(kVirt + 64 * MiB, 1 * MiB, QGX_MEMORY_POOL_FLAGS_VIRTUAL);
  const qgx_mapping_t m = req(phys, 0, 0, kPage);
  logged([&] {
    EXPECT_EQ(vk_pool_map_virtual(plain, 1, &m), 0);
    EXPECT_EQ(vk_pool_map_virtual(absent, 1, &m), 0);
  });
  EXPECT_TRUE(remaps().empty());
}

// Finalising a physical pool unmaps the virtual pages that named it (in every virtual pool) and
// leaves the pages of other physical pools mapped; the trace names each mapping.
TEST_F(Map, FinalisingAPhysicalPoolUnmapsItsPages) {
  setenv("KZV_SPARSE_TRACE", "0", 1);  // any value turns it on
  vk_pool_test_reread();
  pool_t *gone = init_phys(kPhys, 1 * MiB);
  pool_t *kept = init_phys(kPhys + 64 * MiB, 1 * MiB);
  give_chunk(gone, 0);
  const VkBuffer kept_chunk = give_chunk(kept, 0);
  pool_t *v1 = init_virt(kVirt, 1 * MiB);
  pool_t *v2 = init_virt(kVirt + 64 * MiB, 1 * MiB);
  const qgx_mapping_t m1[] = {req(gone, 0, 0, 2 * kPage), req(kept, 0, 2 * kPage, kPage)};
  const qgx_mapping_t m2[] = {req(gone, 3 * kPage, 5 * kPage, kPage)};
  const std::string log = logged([&] {
    ASSERT_EQ(vk_pool_map_virtual(v1, 2, m1), 1);
    ASSERT_EQ(vk_pool_map_virtual(v2, 1, m2), 1);
  });
  unsetenv("KZV_SPARSE_TRACE");
  vk_pool_test_reread();
  EXPECT_EQ(count(log, "sparse: map 0x630100000000 +0x20000 -> 0x630000000000"), 1) << log;
  EXPECT_EQ(count(log, "sparse: map 0x630100020000 +0x10000 -> 0x630004000000"), 1) << log;
  EXPECT_EQ(count(log, "sparse: map 0x630104050000 +0x10000 -> 0x630000030000"), 1) << log;
  ASSERT_EQ(phys_of(kVirt + 64 * MiB + 5 * kPage), kPhys + 3 * kPage);

  vk_pool_fini(gone);
  EXPECT_EQ(phys_of(kVirt), 0u);
  EXPECT_EQ(phys_of(kVirt + kPage), 0u);
  EXPECT_EQ(phys_of(kVirt + 64 * MiB + 5 * kPage), 0u);
  VkMemSpan s;
  EXPECT_EQ(vk_mem_resolve(kVirt, 16, &s), 0);
  EXPECT_EQ(phys_of(kVirt + 2 * kPage), kPhys + 64 * MiB);
  ASSERT_EQ(vk_mem_resolve(kVirt + 2 * kPage, 16, &s), 1);
  EXPECT_EQ(s.buffer, kept_chunk);
  // The offsets stay: only the physical pool is forgotten.
  EXPECT_EQ(rec(v2)->pt[5].phys, nullptr);
  EXPECT_EQ(rec(v2)->pt[5].off, 3 * kPage);
  // A MapVirtual naming the finalised pool now fails.
  const std::string log2 = logged([&] { EXPECT_EQ(vk_pool_map_virtual(v1, 1, m1), 0); });
  EXPECT_EQ(count(log2, "names physical pool"), 1) << log2;
}

}  // namespace
