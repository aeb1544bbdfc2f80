// Resolves in virtual pools: runs of pages that continue one physical chunk.
#include "tests/vk/mem/pool/pool_world.h"

namespace {

constexpr u64 kPhys = 0x620000000000ull;
constexpr u64 kVirt = 0x620100000000ull;
constexpr u64 kPage = 64 * KiB;

class Virt : public PoolWorld {};

struct RunCase {
  const char *what;
  u64 addr, size;
  int ok;
  u64 offset, avail;  // offset in the chunk, bytes valid
};

// Pages 0..3 continue each other in the physical pool, page 4 jumps back, page 5 follows 4,
// page 6 is unmapped, page 7 names the page before 4's: the run from a page ends where the
// physical offsets stop continuing.
TEST_F(Virt, ContiguousPagesResolveAsOneRun) {
  pool_t *phys = init_phys(kPhys, 1 * MiB);
  const VkBuffer chunk = give_chunk(phys, 0);
  pool_t *virt = init_virt(kVirt, 1 * MiB);
  const qgx_mapping_t m[] = {
      req(phys, 8 * kPage, 0, 4 * kPage),
      req(phys, 2 * kPage, 4 * kPage, 2 * kPage),
      req(phys, 1 * kPage, 7 * kPage, kPage),
  };
  ASSERT_EQ(vk_pool_map_virtual(virt, 3, m), 1);
  const RunCase table[] = {
      {"start of the run", kVirt, 16, 1, 8 * kPage, 4 * kPage},
      {"inside the run", kVirt + kPage + 100, 16, 1, 9 * kPage + 100, 3 * kPage - 100},
      {"the whole run", kVirt, 4 * kPage, 1, 8 * kPage, 4 * kPage},
      {"past the run", kVirt + 3 * kPage, 2 * kPage, 0, 0, 0},
      {"the second run", kVirt + 4 * kPage + 8, 16, 1, 2 * kPage + 8, 2 * kPage - 8},
      {"unmapped page", kVirt + 6 * kPage, 16, 0, 0, 0},
      {"single page", kVirt + 7 * kPage, kPage, 1, 1 * kPage, kPage},
      {"past the page table", kVirt + 1 * MiB, 16, 0, 0, 0},
  };
  for (const RunCase &c : table) {
    SCOPED_TRACE(c.what);
    VkMemSpan s;
    ASSERT_EQ(vk_mem_resolve(c.addr, c.size, &s), c.ok);
    if (!c.ok) {
      EXPECT_EQ(s.buffer, VK_NULL_HANDLE);
      continue;
    }
    EXPECT_EQ(s.buffer, chunk);
    EXPECT_EQ(s.alloc, chunk_alloc(phys, 0));
    EXPECT_EQ(s.offset, c.offset);
    EXPECT_EQ(s.alloc_offset, c.offset);
    EXPECT_EQ(s.avail, c.avail);
    EXPECT_EQ(s.cls, VK_MCLS_DEVICE);
  }
  u64 pa = 0;
  EXPECT_EQ(vk_mem_virt_phys(kVirt + 4 * kPage + 8, &pa), 1);
  EXPECT_EQ(pa, kPhys + 2 * kPage + 8);
  EXPECT_EQ(vk_mem_virt_phys(kVirt + 6 * kPage, &pa), 0);
  EXPECT_EQ(pa, 0u);
  EXPECT_EQ(vk_mem_virt_phys(kPhys, &pa), 0) << "not a virtual pool";
}

// Pages that continue each other across a chunk boundary still end the run at the boundary: the
// next page lives in another buffer.
TEST_F(Virt, RunStopsAtAChunkBoundary) {
  const u64 ch = phys_chunk();
  if (ch >= 64 * MiB) GTEST_SKIP() << "physical pools are not cut into chunks in this build";
  pool_t *phys = init_phys(kPhys, 2 * ch);
  const VkBuffer c0 = give_chunk(phys, 0), c1 = give_chunk(phys, 1);
  pool_t *virt = init_virt(kVirt, 4 * kPage);
  const qgx_mapping_t m = req(phys, ch - 2 * kPage, 0, 4 * kPage);
  ASSERT_EQ(vk_pool_map_virtual(virt, 1, &m), 1);
  VkMemSpan s;
  ASSERT_EQ(vk_mem_resolve(kVirt + 16, 16, &s), 1);
  EXPECT_EQ(s.buffer, c0);
  EXPECT_EQ(s.offset, ch - 2 * kPage + 16);
  EXPECT_EQ(s.avail, 2 * kPage - 16);
  EXPECT_EQ(vk_mem_resolve(kVirt + kPage, 2 * kPage, &s), 0) << "a range across the boundary";
  ASSERT_EQ(vk_mem_resolve(kVirt + 2 * kPage, 16, &s), 1);
  EXPECT_EQ(s.buffer, c1);
  EXPECT_EQ(s.offset, 0u);
  EXPECT_EQ(s.avail, 2 * kPage);
}

// A virtual pool under 64 KiB has no pages: every mapping into it fails, and it resolves nothing.
TEST_F(Virt, PoolUnder64KiBHasNoPages) {
  pool_t *phys = init_phys(kPhys, 1 * MiB);
  give_chunk(phys, 0);
  pool_t *virt = init_virt(kVirt, 32 * KiB);
  ASSERT_NE(rec(virt), nullptr);
  EXPECT_EQ(rec(virt)->npages, 0u);
  const qgx_mapping_t m = req(phys, 0, 0, kPage);
  const std::string log = logged([&] { EXPECT_EQ(vk_pool_map_virtual(virt, 1, &m), 0); });
  EXPECT_EQ(count(log, "vk: MapVirtual on pool 0x620100000000 failed"), 1) << log;
  const qgx_mapping_t none = req(phys, 0, 0, 0);
  EXPECT_EQ(vk_pool_map_virtual(virt, 1, &none), 1) << "an empty request fits";
  VkMemSpan s;
  EXPECT_EQ(vk_mem_resolve(kVirt, 16, &s), 0);
}

// Physical pools resolve chunk by chunk.
TEST_F(Virt, PhysicalPoolResolvesWithinItsChunk) {
  pool_t *phys = init_phys(kPhys, 1 * MiB);
  const VkBuffer c = give_chunk(phys, 0);
  VkMemSpan s;
  ASSERT_EQ(vk_mem_resolve(kPhys + 3 * kPage + 5, 100, &s), 1);
  EXPECT_EQ(s.buffer, c);
  EXPECT_EQ(s.offset, 3 * kPage + 5);
  EXPECT_EQ(s.alloc_offset, 3 * kPage + 5);
  EXPECT_EQ(s.avail, chunk_len(rec(phys), 0) - (3 * kPage + 5));
  EXPECT_EQ(s.cls, VK_MCLS_DEVICE);
  EXPECT_EQ(std::atomic_ref<i32>(rec(phys)->used).load(), 1);
}

}  // namespace
