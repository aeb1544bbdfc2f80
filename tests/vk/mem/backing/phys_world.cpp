/*
 * Brings a Vulkan device with validation up for each test and takes it down again, after putting
 * the test's environment settings in place and having the backing code read them. Pool records are
 * made by hand or by vk_pool_init, and both kinds are listed so that teardown can release them.
 * Buffer bytes are written and read through the upload batch, which is flushed before either
 * helper returns.
 */
#include "tests/vk/mem/backing/phys_world.h"

#include <vk_mem_alloc.h>

#include <cstring>

#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"

void PhysWorld::settings(std::initializer_list<Setting> list) {
  for (const Setting &s : list) {
    if (s.value) setenv(s.name, s.value, 1);
    else unsetenv(s.name);
    set_.push_back(s.name);
  }
  backing_test_reread();
}

void PhysWorld::SetUp() {
  vk_hooks_reset();
  settings({{"KZV_VK_VALIDATION", "1"}});  // the driver is used as the rules say
  ASSERT_EQ(vk_init(), 1);
  c = vk_ctx();
}

void PhysWorld::TearDown() {
  if (c) {
    vk_mem_shutdown();  // the pool code's records
    // These records hold Vulkan buffers and allocations, so they go while the device is still up,
    // and before the validation errors are counted so that a bad destroy shows there too.
    for (PoolRec *r : recs) destroy_rec(c, r);
    EXPECT_EQ(c->validation_errors.load(), 0);
    vk_shutdown();
  }
  for (pool_t *p : pools) free(p);
  for (const std::string &n : set_) unsetenv(n.c_str());
  backing_test_reread();
  vk_hooks_reset();
}

PoolRec *PhysWorld::phys_rec(u64 lo, u64 size) {
  auto *r = static_cast<PoolRec *>(calloc(1, sizeof(PoolRec)));
  r->kind = POOL_PHYS;
  r->flags = 0x100;
  r->lo = lo;
  r->size = size;
  const u64 ch = phys_chunk();
  // Rounds up: 3.5 MiB in 1 MiB chunks gives 4. The comparison comes first because a chunk size of
  // ~0 would overflow the sum.
  r->nchunks = ch < size ? (u32)((size + ch - 1) / ch) : 1;
  r->chunks = static_cast<PhysChunk *>(calloc(r->nchunks, sizeof(PhysChunk)));
  r->pseen = static_cast<u8 *>(calloc(size / 65536 + 1, 1));
  recs.push_back(r);
  return r;
}

pool_t *PhysWorld::phys_pool(u64 mem, u64 size, u32 flags) {
  auto *p = static_cast<pool_t *>(calloc(1, sizeof(pool_t)));
  p->flags = flags;
  p->mem = mem;
  p->size = size;
  pools.push_back(p);
  EXPECT_EQ(vk_pool_init(p), 1);
  return p;
}

PoolRec *PhysWorld::rec_of(const pool_t *p) {
  plat_mutex_lock_shared(&vk_pool_lock);
  PoolRec *r = pool_find_own(p);
  plat_mutex_unlock_shared(&vk_pool_lock);
  return r;
}

std::vector<u8> PhysWorld::read_back(VkBuffer buf, u64 len) {
  VkBuffer sb;
  VmaAllocation sa;
  void *map = vk_staging(len, &sb, &sa);
  VkCommandBuffer cb = vk_upload_begin();
  VkBufferCopy region{0, 0, len};
  rc_vkCmdCopyBuffer(cb, buf, sb, 1, &region);
  // Without this barrier the host could map and read bytes the copy has not made visible yet.
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  vk_upload_end();
  vk_upload_flush(1);
  vmaInvalidateAllocation(c->vma, sa, 0, VK_WHOLE_SIZE);
  std::vector<u8> out(len);
  memcpy(out.data(), map, len);
  vmaDestroyBuffer(c->vma, sb, sa);
  return out;
}

void PhysWorld::fill(VkBuffer buf, u64 offset, u64 len, u8 byte) {
  VkCommandBuffer cb = vk_upload_begin();
  // The fill command takes a 32-bit word, so 0xA5 becomes 0xA5A5A5A5; offset must be a multiple of
  // 4, and so must len.
  rc_vkCmdFillBuffer(cb, buf, offset, len, 0x01010101u * byte);
  vk_upload_end();
  vk_upload_flush(1);
}
