// Stand-in until the upload batches land: one batch at a time, sent and waited for at once.
#include <vk_mem_alloc.h>

#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {
// Uploads are recorded into a single command buffer, which vk_upload_flush submits and waits for
// before returning. vk_upload_begin creates the Vulkan objects on first use, starts recording if
// nothing is open, and returns with lk held until vk_upload_end. Staging buffers that no caller
// owns collect in stg and are freed after that wait. The vk_defer functions queue nothing: they
// idle the device and then destroy or call at once, so the functions that note values and parts
// are empty or return 0.
PlatRMutex lk;
VkCommandPool pool;
VkCommandBuffer cb;
VkFence fence;
int open_b;
u64 seq;
struct St {
  VkBuffer b;
  VmaAllocation a;
};
St *stg;
int nstg, cstg;
}  // namespace

VkCommandBuffer vk_upload_begin(void) NO_THREAD_SAFETY_ANALYSIS {
  VkCtx *c = vk_ctx();
  if (!c) rt_fatal("vk: upload before vk_init");
  plat_rmutex_lock(&lk);
  // The pool handle doubles as the mark that all three objects exist; upload_shutdown clears it so
  // that the next begin makes them again.
  if (!pool) {
    VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pi.queueFamilyIndex = c->gfx_family;
    if (vkCreateCommandPool(c->device, &pi, nullptr, &pool)) rt_fatal("vk: upload command pool");
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    if (vkAllocateCommandBuffers(c->device, &ai, &cb) || vkCreateFence(c->device, &fi, nullptr, &fence))
      rt_fatal("vk: upload command buffer");
  }
  // Later begins join the recording that is already open, and seq rises only when a new one
  // starts.
  if (!open_b) {
    vkResetCommandBuffer(cb, 0);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cb, &bi);
    open_b = 1;
    seq++;
  }
  return cb;
}
// Ending sends nothing; the commands stay open for the next begin or flush.
void vk_upload_end(void) NO_THREAD_SAFETY_ANALYSIS { plat_rmutex_unlock(&lk); }

void *vk_staging(u64 size, VkBuffer *buffer, VmaAllocation *alloc) {
  VkCtx *c = vk_ctx();
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  // Vulkan does not allow a buffer of size 0, so an empty request gets 16 bytes.
  bi.size = size ? size : 16;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo ai{};
  // The memory stays mapped for the buffer's whole life, so the returned pointer needs no unmap.
  // With the automatic usage modes, VMA requires a host access flag for mapping.
  ai.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_HOST;
  VmaAllocation a = nullptr;
  VmaAllocationInfo info{};
  VkResult r = vmaCreateBuffer(c->vma, &bi, &ai, buffer, &a, &info);
  if (r) rt_fatal("vk: staging buffer of %llu bytes failed (%d)", (unsigned long long)size, (int)r);
  // A caller that asks for the allocation owns the buffer and must destroy it. Otherwise the next
  // flush that sends a batch frees it.
  if (alloc) {
    *alloc = a;
  } else {
    if (nstg == cstg) {
      cstg = cstg ? cstg * 2 : 16;
      stg = (St *)realloc(stg, sizeof(St) * cstg);
    }
    stg[nstg++] = St{*buffer, a};
  }
  return info.pMappedData;
}

VkCommandBuffer vk_upload_begin_staging(u64 size, VkBuffer *buffer, void **map) {
  // The begin comes first so that lk is held while the buffer is added to stg.
  VkCommandBuffer b = vk_upload_begin();
  *map = vk_staging(size, buffer, nullptr);
  return b;
}
void vk_upload_work(u64) {}

u64 vk_upload_flush(int) NO_THREAD_SAFETY_ANALYSIS {
  u64 entry = seq;
  if (!vk_ctx()) return entry;
  plat_rmutex_lock(&lk);
  if (open_b) {
    VkCtx *c = vk_ctx();
    vkEndCommandBuffer(cb);
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    vk_queue_lock();
    VkResult r = vkQueueSubmit(c->gfx_queue, 1, &si, fence);
    vk_queue_unlock();
    if (r) rt_fatal("vk: upload submit failed (%d)", (int)r);
    // The fence must signal before the staging buffers go, since the GPU reads them until then. It
    // is reset here, ready for the next submit.
    vkWaitForFences(c->device, 1, &fence, VK_TRUE, UINT64_MAX);
    vkResetFences(c->device, 1, &fence);
    for (int i = 0; i < nstg; i++) vmaDestroyBuffer(c->vma, stg[i].b, stg[i].a);
    // Only the count is cleared; the array and its capacity serve the next batch.
    nstg = 0;
    open_b = 0;
  }
  plat_rmutex_unlock(&lk);
  return entry;
}
void vk_upload_flush_over(u64) {}
void vk_mem_relieve(u64, const char *) {}

namespace {
// vkDeviceWaitIdle needs every queue of the device to be externally synchronised, hence the queue
// lock around it.
void idle(void) {
  VkCtx *c = vk_ctx();
  vk_queue_lock();
  vkDeviceWaitIdle(c->device);
  vk_queue_unlock();
}
}  // namespace
void vk_defer_image(VkImage image, VmaAllocation alloc) {
  if (!image) return;
  idle();
  // An image without an allocation loses only its handle; its memory stays with whoever bound it.
  if (alloc) vmaDestroyImage(vk_ctx()->vma, image, alloc);
  else vkDestroyImage(vk_ctx()->device, image, nullptr);
}
void vk_defer_view(VkImageView view) {
  if (!view) return;
  idle();
  vkDestroyImageView(vk_ctx()->device, view, nullptr);
}
void vk_defer_buffer(VkBuffer buffer, VmaAllocation alloc) {
  if (!buffer) return;
  idle();
  vmaDestroyBuffer(vk_ctx()->vma, buffer, alloc);
}
void vk_defer_buffer_in(VmaAllocator vma, VkBuffer buffer, VmaAllocation alloc) {
  if (!buffer) return;
  idle();
  vmaDestroyBuffer(vma, buffer, alloc);
}
// The function runs on the calling thread before this returns, so it must not rely on being
// delayed.
void vk_defer_call(void (*fn)(void *), void *arg) {
  idle();
  fn(arg);
}
void vk_mem_recording(u64) {}
int vk_mem_defer_idle(int) { return 0; }
void vk_mem_defer_use(u64) {}
u64 vk_mem_defer_fence(u64) { return 0; }
void vk_mem_note_submit(u64) {}
void vk_mem_collect(void) {}
int dead_pending(void) { return 0; }
u64 upload_batches(void) { return seq; }
void upload_shutdown(VkCtx *c) NO_THREAD_SAFETY_ANALYSIS {
  // The flush waits for the batch, so the pool and fence are no longer in use when they are
  // destroyed.
  vk_upload_flush(1);
  plat_rmutex_lock(&lk);
  if (pool) vkDestroyCommandPool(c->device, pool, nullptr);
  if (fence) vkDestroyFence(c->device, fence, nullptr);
  pool = VK_NULL_HANDLE;
  fence = VK_NULL_HANDLE;
  // Destroying the pool has already freed the command buffer, so its handle is only cleared.
  cb = VK_NULL_HANDLE;
  plat_rmutex_unlock(&lk);
}

// Capacity doubles from 16 until need fits: 17 gives 32. Added entries are uninitialised.
void vk_mem_grow(void **array, int *cap, int need, size_t size) {
  if (need <= *cap) return;
  int n = *cap ? *cap : 16;
  while (n < need) n *= 2;
  void *p = realloc(*array, (size_t)n * size);
  if (!p) rt_fatal("vk: out of memory (upload bookkeeping)");
  *array = p;
  *cap = n;
}
