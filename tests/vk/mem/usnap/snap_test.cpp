// Taking a submission's snapshot: which ranges become regions, lookups, drops at GPU writes and
// the arena's return.
#include <string.h>

#include "tests/vk/mem/usnap/usnap_world.h"

namespace {

class Usnap : public UsnapWorld {};

// Two binds that touch become one region; its copy holds the bytes of both, and lookups find it
// at any offset the alignment allows.
TEST_F(Usnap, TouchingBindsShareOneRegionAndLookupsHonourAlignment) {
  u8 *m = host_pool(256 * KiB);
  Stream s;
  s.ubo(at(m + 0x1000), 0x100).ubo(at(m + 0x1100), 0x100).end();
  const u64 h = s.addr();
  const u64 v = done_value();
  vk_usnap_begin(&h, 1, v, 1);
  ASSERT_EQ(vk_usnap_regions(), 1u);
  VkDescriptorBufferInfo d{};
  ASSERT_TRUE(vk_usnap_find(at(m + 0x1000), 0x200, 256, &d));
  EXPECT_EQ(d.offset, 0u);
  EXPECT_EQ(d.range, 0x200u);
  const u8 *copy = (const u8 *)vk_usnap_gpu_bytes(at(m + 0x1000), 0x200);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(memcmp(copy, m + 0x1000, 0x200), 0);
  struct Look {
    u64 off, size, align;
    bool found;
  };
  const Look looks[] = {
      {0x1100, 0x40, 256, true}, {0x1140, 0x40, 256, false}, {0x1140, 0x40, 64, true},
      {0x11c0, 0x80, 16, false},  // runs past the region
      {0x1000, 0, 1, false},      // empty
      {0x2000, 0x10, 1, false},   // no region
  };
  for (const Look &l : looks) {
    SCOPED_TRACE(testing::Message() << std::hex << l.off << "+" << l.size << " align " << l.align);
    EXPECT_EQ(vk_usnap_find(at(m + l.off), l.size, l.align, &d), l.found);
    if (l.found) EXPECT_EQ(d.offset, l.off - 0x1000);
  }
  vk_usnap_end(v);
  EXPECT_EQ(vk_usnap_regions(), 0u);
  EXPECT_FALSE(vk_usnap_find(at(m + 0x1000), 0x10, 1, &d));
}

// A range in a physical pool chunk (it has an allocation) and a range across two pools are
// refused; the snapshot keeps the rest.
TEST_F(Usnap, PhysicalChunksAndRangesAcrossPoolsAreRefused) {
  u8 *a = host_pool(256 * KiB, 2);
  pool_t *phys = init_phys(0x8000000000ull, 1 * MiB);
  give_chunk(phys, 0);
  Stream s;
  s.ubo(0x8000000000ull + 0x100, 0x100).ubo(at(a + 128 * KiB - 0x80), 0x100).ubo(at(a + 0x400), 0x40).end();
  const u64 h = s.addr();
  const u64 v = done_value();
  vk_usnap_begin(&h, 1, v, 1);
  EXPECT_EQ(vk_usnap_regions(), 1u);
  VkDescriptorBufferInfo d{};
  EXPECT_TRUE(vk_usnap_find(at(a + 0x400), 0x40, 1, &d));
  EXPECT_FALSE(vk_usnap_find(0x8000000000ull + 0x100, 0x40, 1, &d));
  EXPECT_FALSE(vk_usnap_find(at(a + 128 * KiB - 0x80), 0x40, 1, &d));
  vk_usnap_end(v);
  const std::string line = logged([] { vk_usnap_summary(); });
  EXPECT_NE(line.find("1 submissions with a snapshot, 0 without; per submission 1 ranges"), std::string::npos) << line;
  EXPECT_NE(line.find("2.0 refused"), std::string::npos) << line;
}

// A GPU write noted at op 40 drops the region from op 40 on; earlier ops still find it.
TEST_F(Usnap, DropAtAnOpPositionHidesTheRegionFromThere) {
  u8 *m = host_pool(128 * KiB);
  Stream s;
  s.ubo(at(m + 0x1000), 0x100).ubo(at(m + 0x1100), 0x100).ubo(at(m + 0x4000), 0x100).end();
  const u64 h = s.addr();
  const u64 v = done_value();
  vk_usnap_begin(&h, 1, v, 1);
  ASSERT_EQ(vk_usnap_regions(), 2u);
  const u64 gen0 = vk_usnap_gen();
  op_pos_now = 40;
  vk_usnap_drop(at(m + 0x1180), 16);
  EXPECT_GT(vk_usnap_gen(), gen0);
  EXPECT_EQ(vk_usnap_drop_at(0), 40u);
  EXPECT_EQ(vk_usnap_drop_at(1), USNAP_NEVER);
  EXPECT_EQ(vk_usnap_thread_drops(), 1u);
  VkDescriptorBufferInfo d{};
  EXPECT_FALSE(vk_usnap_find(at(m + 0x1000), 0x10, 1, &d));
  EXPECT_TRUE(vk_usnap_find(at(m + 0x4000), 0x10, 1, &d));
  op_pos_now = 39;
  EXPECT_TRUE(vk_usnap_find(at(m + 0x1000), 0x10, 1, &d));
  // A later write at an earlier op moves the point back; one at a later op changes nothing.
  op_pos_now = 50;
  vk_usnap_drop(at(m + 0x1000), 16);
  EXPECT_EQ(vk_usnap_drop_at(0), 40u);
  op_pos_now = 30;
  vk_usnap_drop(at(m + 0x1000), 16);
  EXPECT_EQ(vk_usnap_drop_at(0), 30u);
  vk_usnap_end(v);
}

// A range that a GPU write of an unfinished submission overlaps stays live; once the GPU has
// finished that submission, the next snapshot takes it again.
TEST_F(Usnap, InFlightGpuWriteLeavesTheRangeLive) {
  u8 *m = host_pool(128 * KiB);
  Stream s;
  s.ubo(at(m + 0x1000), 0x100).end();
  const u64 h = s.addr();
  // The write is noted by the recording of a submission whose value is not reached yet.
  const u64 pending = vk_sync_issued() + 1;
  vk_usnap_begin(&h, 1, pending, 1);
  vk_usnap_drop(at(m + 0x10f0), 0x20);
  vk_usnap_end(pending);
  vk_usnap_begin(&h, 1, pending, 2);
  EXPECT_EQ(vk_usnap_regions(), 0u);
  vk_usnap_end(pending);
  EXPECT_EQ(vk_sync_submit(nullptr, 0), pending);
  ASSERT_TRUE(eventually([&] { return vk_sync_fence_done() >= pending; }));
  vk_usnap_begin(&h, 1, pending, 3);
  EXPECT_EQ(vk_usnap_regions(), 1u);
  vk_usnap_end(pending);
}

// The arena goes back to the free list only when the timeline reaches the submission's value,
// and the next snapshot reuses it.
TEST_F(Usnap, ArenaReturnsToTheFreeListAfterItsValue) {
  u8 *m = host_pool(128 * KiB);
  Stream s;
  s.ubo(at(m + 0x1000), 0x100).end();
  const u64 h = s.addr();
  const u64 v = vk_sync_issued() + 1;
  std::string told = logged([&] { vk_usnap_begin(&h, 1, v, 1); });
  EXPECT_EQ(count(told, "vk_usnap: new arena of 4.0 MiB"), 1) << told;
  vk_usnap_end(v);
  plat_sleep_ms(20);
  EXPECT_EQ(usnap_test_free_arenas(), 0);
  EXPECT_EQ(vk_sync_submit(nullptr, 0), v);
  ASSERT_TRUE(eventually([] { return usnap_test_free_arenas() == 1; }));
  told = logged([&] { vk_usnap_begin(&h, 1, v, 2); });
  EXPECT_EQ(count(told, "new arena"), 0) << told;
  EXPECT_EQ(usnap_test_free_arenas(), 0);
  EXPECT_EQ(vk_usnap_regions(), 1u);
  vk_usnap_end(v);
}

// With snapshots off no GPU write is noted and no arena is made.
TEST_F(Usnap, OffMakesNothing) {
  setenv("KZV_UBO_SNAPSHOT", "0", 1);
  u8 *m = host_pool(128 * KiB);
  Stream s;
  s.ubo(at(m + 0x1000), 0x100).end();
  const u64 h = s.addr();
  const u64 v = done_value();
  vk_usnap_begin(&h, 1, v, 1);
  vk_usnap_drop(at(m + 0x1000), 16);
  EXPECT_EQ(vk_usnap_regions(), 0u);
  vk_usnap_end(v);
  EXPECT_EQ(usnap_test_arenas_made(), 0);
  const std::string line = logged([] { vk_usnap_summary(); });
  EXPECT_NE(line.find("0 submissions with a snapshot, 1 without"), std::string::npos) << line;
}

}  // namespace
