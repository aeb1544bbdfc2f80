// Host-visible buffers the GPU copies mirror bytes into, for the CPU to read back.
#include <vk_mem_alloc.h>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/mirror/mirror_int.h"

VkResult mirror_readback_buffer(u64 size, VkBuffer *buf, VmaAllocation *alloc, u8 **map) {
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo ai{};
  ai.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_HOST;
  VmaAllocationInfo info{};
  const VkResult vr = vmaCreateBuffer(vk_ctx()->vma, &bi, &ai, buf, alloc, &info);
  *map = vr == VK_SUCCESS ? (u8 *)info.pMappedData : nullptr;
  return vr;
}
