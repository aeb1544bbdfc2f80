// A CPU-visible pool over host memory on the software driver: its first resolve imports the
// memory, and what the GPU writes through the span lands in the pool's bytes.
#include <cstdlib>
#include <cstring>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "tests/vk/mem/pool/pool_world.h"

namespace {

class Import : public PoolWorld {
 protected:
  void TearDown() override {
    unsetenv("KZV_RESOLVE_CHECK");
    vk_pool_test_reread();
    PoolWorld::TearDown();
  }
};

TEST_F(Import, PoolOverHostMemoryResolvesToARealBuffer) {
  if (!vk_ctx()->has_emh) GTEST_SKIP() << "the driver cannot import host memory";
  setenv("KZV_RESOLVE_CHECK", "1", 1);
  vk_pool_test_reread();
  const u64 size = 256 * KiB;
  u8 *host = (u8 *)aligned_alloc(64 * KiB, size);
  ASSERT_NE(host, nullptr);
  memset(host, 0xAB, size);
  pool_t *p = init((u64)(uintptr_t)host, size);
  const u64 at = (u64)(uintptr_t)host + 4096 + 16;

  VkMemSpan s;
  ASSERT_EQ(vk_mem_resolve(at, 256, &s), 1);
  const PoolRec *r = rec(p);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(s.buffer, VK_NULL_HANDLE);
  EXPECT_EQ(s.buffer, r->buf);
  EXPECT_NE(r->mem, VK_NULL_HANDLE);
  EXPECT_EQ(s.pool, r);
  EXPECT_EQ(s.cls, VK_MCLS_HOST_CACHED);
  EXPECT_LE(r->import_lo, (u64)(uintptr_t)host);
  EXPECT_GE(r->import_hi, (u64)(uintptr_t)host + size);
  EXPECT_EQ(s.offset, at - r->import_lo);
  EXPECT_EQ(s.avail, r->import_hi - at);
  EXPECT_EQ(vk_pool_needs_drain(p), 1) << "imported memory: the replay drains before it goes";

  // The second resolve is answered from the cache, checked against the index.
  VkMemSpan again;
  ASSERT_EQ(vk_mem_resolve(at, 256, &again), 1);
  EXPECT_EQ(again.buffer, s.buffer);
  EXPECT_EQ(again.offset, s.offset);

  VkCommandBuffer cb = vk_upload_begin();
  rc_vkCmdFillBuffer(cb, s.buffer, s.offset, 256, 0x12345678u);
  vk_upload_end();
  vk_upload_flush(1);
  const u8 *w = host + 4096 + 16;
  for (int i = 0; i < 256; i += 4) {
    u32 v;
    memcpy(&v, w + i, 4);
    ASSERT_EQ(v, 0x12345678u) << "byte " << i;
  }
  EXPECT_EQ(w[-1], 0xAB);
  EXPECT_EQ(w[256], 0xAB);

  vk_pool_fini(p);  // imported memory goes at once, after the queue is idle
  EXPECT_EQ(retiring_count(), 0);
  free(host);
}

}  // namespace
