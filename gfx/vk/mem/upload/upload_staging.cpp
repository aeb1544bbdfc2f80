// Staging buffers: mapped host memory from a pool of 64 MiB blocks, with retries after trimming
// textures and after waiting for the GPU when memory runs out.
#include <vk_mem_alloc.h>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/mode/vk_mode.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/upload/upload_int.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {

// Hands out host-mapped staging buffers and retries when memory is short. up_staging tries its own
// VMA pool, then the default one; if both fail it trims textures, and as a last step waits for the
// GPU and collects what has finished. A buffer whose allocation the caller does not ask for
// belongs to the open batch and goes when that retires. vk_upload_begin_staging joins a batch
// first, and leaves it to relieve memory if it is not nested. The pool and the batches are in
// up_st under cmd_lock.
enum { POOL_KEEP = 2, TRIM_TRIES = 4 };

struct StgInfo {
  VkBufferCreateInfo bi;
  VmaAllocationCreateInfo ai;
};

StgInfo stg_info(u64 size) {
  StgInfo s{};
  s.bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  s.bi.size = size;
  s.bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  s.bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  s.ai.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
  s.ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_HOST;
  return s;
}

void make_pool(VkCtx *c, const StgInfo &in) REQUIRES(cmd_lock) {
  UpState &s = up_st;
  // One attempt is made, whether it succeeds or not, until up_staging_shutdown clears the mark.
  // The first request can pick the memory type for later ones because stg_info varies only the
  // size.
  if (s.stg_pool_tried) return;
  s.stg_pool_tried = 1;
  u32 type = 0;
  VmaPoolCreateInfo pi{};
  pi.blockSize = UP_POOL_BLOCK;
  pi.minBlockCount = POOL_KEEP;
  if (vmaFindMemoryTypeIndexForBufferInfo(c->vma, &in.bi, &in.ai, &type) == VK_SUCCESS) {
    pi.memoryTypeIndex = type;
    if (vmaCreatePool(c->vma, &pi, &s.stg_pool) != VK_SUCCESS) s.stg_pool = nullptr;
  }
  rt_log("vk: staging pool %s (%d blocks of %llu MiB kept)", s.stg_pool ? "created" : "unavailable: default pool",
         (int)POOL_KEEP, (unsigned long long)(UP_POOL_BLOCK / UP_MIB));
}

// The request is taken by value, so setting the pool here leaves the caller's copy unchanged for
// its retries. Buffers above 32 MiB skip the pool, and a failed pool attempt falls back to default
// memory.
VkResult make(VkCtx *c, StgInfo in, VkBuffer *buffer, VmaAllocation *a, VmaAllocationInfo *info) REQUIRES(cmd_lock) {
  VkResult r = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  if (in.bi.size <= UP_POOL_MAX && up_st.stg_pool) {
    in.ai.pool = up_st.stg_pool;
    r = vmaCreateBuffer(c->vma, &in.bi, &in.ai, buffer, a, info);
    if (r == VK_SUCCESS) return r;
    in.ai.pool = nullptr;
  }
  return vmaCreateBuffer(c->vma, &in.bi, &in.ai, buffer, a, info);
}

}  // namespace

void up_gpu_wait(VkCtx *c) {
  // The value is read once, so work issued during the wait is not waited for.
  const u64 value = vk_sync_issued();
  if (c->timeline && vk_sync_fence_done() < value) {
    // The semaphore itself, not the completion thread: its callbacks may need cmd_lock.
    VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    wi.semaphoreCount = 1;
    wi.pSemaphores = &c->timeline;
    wi.pValues = &value;
    const VkResult r = vkWaitSemaphores(c->device, &wi, UINT64_MAX);
    if (r != VK_SUCCESS) {
      if (r == VK_ERROR_DEVICE_LOST) vk_hooks.exec_recent_log();
      rt_fatal("vk: wait for timeline value %llu failed (%d)", (unsigned long long)value, (int)r);
    }
  }
  const u64 part = tl_noted.load();
  if (part && vk_sync_part_done() < part) {
    // Taking the queue lock sends parts still waiting for the submit thread.
    vk_queue_lock();
    vk_queue_unlock();
    vk_sync_part_wait(part);
  }
}

void *up_staging(u64 size, VkBuffer *buffer, VmaAllocation *alloc, int fatal) {
  VkCtx *c = vk_ctx();
  if (!c) rt_fatal("vk: upload before vk_init");
  const StgInfo in = stg_info(size ? size : 16);
  // A request of 16 MiB asks the trim for 40 MiB, leaving room beyond the buffer itself.
  const u64 trim = 2 * in.bi.size + 8 * UP_MIB;
  VmaAllocation a = nullptr;
  VmaAllocationInfo info{};
  plat_rmutex_lock(&cmd_lock);
  UpState &s = up_st;
  make_pool(c, in);
  VkResult r = make(c, in, buffer, &a, &info);
  // At most four rounds run, ending early when the trim returns 0. Collecting between them
  // destroys queued objects that the GPU has already passed, which may free the memory needed.
  for (int tries = 0; r != VK_SUCCESS && tries < TRIM_TRIES; tries++) {
    if (!vk_hooks.texture_trim(trim)) break;
    up_collect(c);
    r = make(c, in, buffer, &a, &info);
  }
  // Waiting can help only if something is still held for the GPU, so with nothing retiring, in
  // flight or queued the step is skipped.
  if (r != VK_SUCCESS && (retiring_count() || s.ninflight || s.ndead)) {
    up_gpu_wait(c);
    up_retire(c, 1);
    up_collect(c);
    r = make(c, in, buffer, &a, &info);
    rt_log("vk: staging of %llu bytes after waiting for the GPU and the upload batches: %s", (unsigned long long)size,
           r == VK_SUCCESS ? "made" : "still out of memory");
  }
  if (r != VK_SUCCESS) {
    // The memory line reads the pool records: not under this lock unless the caller holds it.
    plat_rmutex_unlock(&cmd_lock);
    vram_log(0);
    if (!fatal) return nullptr;
    rt_fatal("vk: staging buffer of %llu bytes failed (%d)", (unsigned long long)size, (int)r);
  }
  if (alloc) {
    *alloc = a;
  } else {
    // Without an open batch nothing would ever free the buffer, so this is fatal.
    if (!s.open_active) rt_fatal("vk: staging buffer of %llu bytes outside an upload batch", (unsigned long long)size);
    Batch &b = s.open_b;
    vk_mem_grow_t(&b.stg, &b.cap, b.nstg + 1);
    b.stg[b.nstg++] = Staging{*buffer, a};
    // vk_upload_flush_over compares this sum with its limit. The rounded size is added, so an
    // empty request counts as 16 bytes.
    b.stg_bytes += in.bi.size;
  }
  plat_rmutex_unlock(&cmd_lock);
  return info.pMappedData;
}

void *vk_staging(u64 size, VkBuffer *buffer, VmaAllocation *alloc) { return up_staging(size, buffer, alloc, 1); }

VkCommandBuffer vk_upload_begin_staging(u64 size, VkBuffer *buffer, void **map) {
  // The address is taken here so that the batch timing is given this function's caller, not this
  // function.
  void *caller = __builtin_return_address(0);
  VkCommandBuffer cb = up_begin_at(caller);
  void *m = nullptr;
  // Depth is 1 when this begin is the outermost. Deeper, ending would not leave the outer batch,
  // so only the fatal attempt below is made.
  if (up_st.depth <= 1) {
    m = up_staging(size, buffer, nullptr, 0);
    if (!m) {
      // Memory is relieved outside the batch, where the open batch can be sent and waited for.
      vk_upload_end();
      vk_mem_relieve(2 * size + 8 * UP_MIB, "staging");
      // Relief may have sent the earlier batch, so the command buffer must be fetched again.
      cb = up_begin_at(caller);
    }
  }
  if (!m) m = up_staging(size, buffer, nullptr, 1);
  *map = m;
  return cb;
}

void up_staging_shutdown(VkCtx *c) {
  // VMA requires a pool's buffers to be destroyed before the pool, so upload_shutdown retires the
  // batches and collects first.
  if (up_st.stg_pool) vmaDestroyPool(c->vma, up_st.stg_pool);
  up_st.stg_pool = nullptr;
  up_st.stg_pool_tried = 0;
}

VmaPool upload_test_stg_pool(void) {
  plat_rmutex_lock(&cmd_lock);
  VmaPool p = up_st.stg_pool;
  plat_rmutex_unlock(&cmd_lock);
  return p;
}
