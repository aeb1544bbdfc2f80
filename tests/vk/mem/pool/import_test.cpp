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


// Initialising a pool again moves its start before the back end sees it; the replay must still
// drain for the old record's imported memory, which the new initialisation retires.
TEST_F(Import, APoolInitialisedAgainIsFoundByItsKeyForTheDrain) {
  if (!vk_ctx()->has_emh) GTEST_SKIP() << "the driver cannot import host memory";
  const u64 size = 128 * KiB;
  u8 *a = (u8 *)aligned_alloc(64 * KiB, size);
  u8 *b = (u8 *)aligned_alloc(64 * KiB, size);
  ASSERT_TRUE(a && b);
  pool_t *p = init((u64)(uintptr_t)a, size);
  VkMemSpan s;
  ASSERT_EQ(vk_mem_resolve((u64)(uintptr_t)a, 64, &s), 1);  // backs it: a memory object now
  p->mem = (u64)(uintptr_t)b;                                // as the front end does before init
  EXPECT_EQ(vk_pool_needs_drain(p), 1);
  ASSERT_EQ(vk_pool_init(p), 1);
  EXPECT_EQ(vk_mem_resolve((u64)(uintptr_t)a, 64, &s), 0) << "the old record is gone";
  EXPECT_EQ(vk_pool_needs_drain(p), 0) << "the new record is lazy: no memory object yet";
  vk_pool_fini(p);
  free(a);
  free(b);
}

}  // namespace
