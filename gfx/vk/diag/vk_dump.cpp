// The diagnostics' allocator.
#include "gfx/vk/diag/vk_dump.h"

#include <vk_mem_alloc.h>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "platform/plat_thread.h"

namespace {

PlatMutex lock;
VmaAllocator dvma_ GUARDED_BY(lock);

}  // namespace

// The lock is held through creation so that two first callers cannot make two allocators. The
// handle is used after the lock is dropped, so vk_dump_shutdown may run only once its buffers are
// gone and nobody is still using it.
VmaAllocator dvma(void) {
  plat_mutex_lock(&lock);
  if (!dvma_) {
    VkCtx *ctx = vk_ctx();
    VmaAllocatorCreateInfo aci{};
    if (ctx) {
      aci.physicalDevice = ctx->phys;
      aci.device = ctx->device;
      aci.instance = ctx->instance;
    }
    aci.vulkanApiVersion = VK_API_VERSION_1_3;
    if (!ctx || vmaCreateAllocator(&aci, &dvma_) != VK_SUCCESS) rt_fatal("vk_dump: vmaCreateAllocator failed");
  }
  VmaAllocator a = dvma_;
  plat_mutex_unlock(&lock);
  return a;
}

void vk_dump_shutdown(void) {
  plat_mutex_lock(&lock);
  if (dvma_) vmaDestroyAllocator(dvma_);
  dvma_ = nullptr;
  plat_mutex_unlock(&lock);
}

int dvma_readback(u64 bytes, VkBuffer *buf, void **alloc, const u8 **map) {
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  // Vulkan does not allow a buffer of size 0.
  bi.size = bytes ? bytes : 1;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo ai{};
  // The buffer stays mapped for its whole life, so *map is valid until the buffer is destroyed.
  ai.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
  ai.usage = VMA_MEMORY_USAGE_AUTO;
  VmaAllocation a = nullptr;
  VmaAllocationInfo info{};
  if (vmaCreateBuffer(dvma(), &bi, &ai, buf, &a, &info) != VK_SUCCESS || !info.pMappedData) {
    // A buffer made without a mapping is given back here; when creation itself failed, a is still
    // null.
    if (a) vmaDestroyBuffer(dvma(), *buf, a);
    return 0;
  }
  *alloc = a;
  *map = static_cast<const u8 *>(info.pMappedData);
  return 1;
}
