/*
 * Builds pool records and fills in their buffers or chunks by hand, so tests can drive the pool
 * code at addresses with no memory behind them. SetUp points two texture hooks at functions that
 * append to file-level lists, and tests read copies of those lists. Helpers that reach into a
 * record look it up by its pool_t under vk_pool_lock, shared to read and exclusive to write.
 */
#include "tests/vk/mem/pool/pool_world.h"

#include <vk_mem_alloc.h>

#include <mutex>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/vk_mem.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_clock.h"
#include "tests/support/logged.h"

namespace {

std::mutex seen_mx;
std::vector<TexCall> gone_calls, remap_calls;

void on_range_gone(u64 lo, u64 size, void *alloc) {
  std::lock_guard<std::mutex> g(seen_mx);
  gone_calls.push_back(TexCall{lo, size, alloc});
}
void on_remap(u64 lo, u64 size) {
  std::lock_guard<std::mutex> g(seen_mx);
  remap_calls.push_back(TexCall{lo, size, nullptr});
}

}  // namespace

void PoolWorld::SetUp() {
  {
    // The lists outlive each fixture, so the previous test's calls must go. The block ends the
    // lock before the calls below, because a hook takes this non-recursive mutex itself.
    std::lock_guard<std::mutex> g(seen_mx);
    gone_calls.clear();
    remap_calls.clear();
  }
  vk_hooks_reset();
  vk_mem_install();
  // Set after the reset and the install, so neither can replace the recorders.
  vk_hooks.texture_range_gone = on_range_gone;
  vk_hooks.sparse_remap = on_remap;
  vk_pool_test_reread();
  vk_sync_start();
}

void PoolWorld::TearDown() {
  vk_sync_shutdown();
  vk_mem_shutdown();
  vk_hooks_reset();
  // Freed only after both shutdowns, so the pool_t objects outlive the pool code's last work.
  for (pool_t *p : pools_) delete p;
  pools_.clear();
}

pool_t *PoolWorld::pool(u64 mem, u64 size, u32 flags) {
  pool_t *p = new pool_t{};
  p->magic = QGX_POOL_MAGIC;
  p->flags = flags;
  p->mem = mem;
  p->size = size;
  pools_.push_back(p);
  return p;
}

pool_t *PoolWorld::init(u64 mem, u64 size, u32 flags) {
  pool_t *p = pool(mem, size, flags);
  // ASSERT_EQ needs a void function, so a failure here is recorded and the pool is still returned.
  EXPECT_EQ(vk_pool_init(p), 1);
  return p;
}

// The lock is released before returning, so the pointer holds only until the record is retired.
PoolRec *PoolWorld::rec(const pool_t *p) {
  plat_mutex_lock_shared(&vk_pool_lock);
  PoolRec *r = pool_find_own(p);
  plat_mutex_unlock_shared(&vk_pool_lock);
  return r;
}

VkBuffer PoolWorld::new_buffer(void) {
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = 64 * KiB;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VkBuffer b = VK_NULL_HANDLE;
  EXPECT_EQ(vkCreateBuffer(vk_ctx()->device, &bi, nullptr, &b), VK_SUCCESS);
  return b;
}

void PoolWorld::give_buffer(const pool_t *p, VkBuffer b, bool quiet) {
  plat_mutex_lock(&vk_pool_lock);
  PoolRec *r = pool_find_own(p);
  EXPECT_NE(r, nullptr);
  if (r) {
    r->buf = b;
    r->import_lo = r->lo;
    // The end is exclusive: 1 MiB at 0x640000000000 ends at 0x640000100000.
    r->import_hi = r->lo + r->size;
    r->lazy = 0;
  }
  if (!quiet) pool_gen.fetch_add(1);
  plat_mutex_unlock(&vk_pool_lock);
}

VkBuffer PoolWorld::give_chunk(const pool_t *p, u32 i) {
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  // Stays 64 KiB whatever the chunk's length, so larger resolved offsets are for comparing, not
  // for GPU access.
  bi.size = 64 * KiB;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO;
  VkBuffer b = VK_NULL_HANDLE;
  VmaAllocation a = nullptr;
  EXPECT_EQ(vmaCreateBuffer(vk_ctx()->vma, &bi, &ai, &b, &a, nullptr), VK_SUCCESS);
  plat_mutex_lock(&vk_pool_lock);
  PoolRec *r = pool_find_own(p);
  EXPECT_TRUE(r && i < r->nchunks);
  if (r && i < r->nchunks) r->chunks[i] = PhysChunk{b, a, 0};
  pool_gen.fetch_add(1);
  plat_mutex_unlock(&vk_pool_lock);
  return b;
}

VmaAllocation PoolWorld::chunk_alloc(const pool_t *p, u32 i) {
  plat_mutex_lock_shared(&vk_pool_lock);
  PoolRec *r = pool_find_own(p);
  VmaAllocation a = r && i < r->nchunks ? r->chunks[i].alloc : nullptr;
  plat_mutex_unlock_shared(&vk_pool_lock);
  return a;
}

qgx_mapping_t PoolWorld::req(const pool_t *phys, u64 phys_off, u64 virt_off, u64 size) {
  qgx_mapping_t q{};
  // A null phys gives 0, which makes the request an unmap.
  q.physical_pool = (u64)(uintptr_t)phys;
  q.physical_offset = (i64)phys_off;
  q.virtual_offset = (i64)virt_off;
  q.size = size;
  return q;
}

std::vector<TexCall> PoolWorld::range_gone(void) {
  std::lock_guard<std::mutex> g(seen_mx);
  return gone_calls;
}
std::vector<TexCall> PoolWorld::remaps(void) {
  std::lock_guard<std::mutex> g(seen_mx);
  return remap_calls;
}

std::string PoolWorld::logged(const std::function<void()> &fn) { return test_logged(fn); }

int PoolWorld::count(const std::string &text, const std::string &part) {
  int n = 0;
  // Stepping by one counts overlapping matches too: "aa" occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

bool eventually(const std::function<bool()> &pred) {
  for (int i = 0; i < 10000; ++i) {
    if (pred()) return true;
    plat_sleep_ms(1);
  }
  // Catches a condition that came true during the last sleep.
  return pred();
}
