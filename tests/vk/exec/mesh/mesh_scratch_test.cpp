// Scratch chunks of task/mesh draws as compute: handed out in 256-byte steps to one fence's
// command buffer, given back when that fence completes; a 64 MiB chunk is kept for later fences,
// a larger one is not.
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/mesh/mesh_int.h"
#include "tests/vk/sync/sync_world.h"

namespace {

class MeshScratch : public SyncWorld {
 protected:
  void TearDown() override {
    vk_mesh_cs_shutdown();
    SyncWorld::TearDown();
  }
};

struct Piece {
  VkBuffer buf = VK_NULL_HANDLE;
  VkDeviceSize off = ~0ull;
  VkDeviceAddress addr = 0;
};

Piece alloc(u64 fence, u64 size) {
  Piece p;
  EXPECT_EQ(vk_mesh_cs_alloc(fence, size, &p.buf, &p.off, &p.addr), 1);
  return p;
}

TEST_F(MeshScratch, ChunksGoBackAtTheirFence) {
  if (!vk_ctx()->has_buffer_device_address) GTEST_SKIP() << "the device has no buffer addresses";
  vk_mesh_cs_shutdown();
  ASSERT_EQ(mesh_cs_spare_count(), 0);
  const u64 a = vk_sync_reserve();
  Piece p1 = alloc(a, 100), p2 = alloc(a, 300), big = alloc(a, 100ull << 20);
  EXPECT_EQ(p1.off, 0u);
  EXPECT_EQ(p2.buf, p1.buf);
  EXPECT_EQ(p2.off, 256u);
  EXPECT_EQ(p2.addr, p1.addr + 256);
  EXPECT_NE(big.buf, p1.buf);
  EXPECT_EQ(big.off, 0u);
  EXPECT_NE(p1.addr, 0u);
  EXPECT_EQ(mesh_cs_spare_count(), 0);
  EXPECT_EQ(vk_sync_submit(nullptr, 0), a);
  ASSERT_TRUE(vk_sync_fence_wait(a, ~0ull));
  // The 64 MiB chunk is kept, the 100 MiB one destroyed.
  ASSERT_TRUE(within_10s([] { return mesh_cs_spare_count() == 1; }));

  // The next fence's first piece comes from the kept chunk.
  const u64 b = vk_sync_reserve();
  Piece again = alloc(b, 64);
  EXPECT_EQ(again.buf, p1.buf);
  EXPECT_EQ(again.off, 0u);
  EXPECT_EQ(mesh_cs_spare_count(), 0);
  EXPECT_EQ(vk_sync_submit(nullptr, 0), b);
  ASSERT_TRUE(vk_sync_fence_wait(b, ~0ull));
  ASSERT_TRUE(within_10s([] { return mesh_cs_spare_count() == 1; }));
}

}  // namespace
