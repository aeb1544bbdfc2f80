// The host-visible buffers the copies land in: persistently mapped, read by the CPU at random.
#include <vk_mem_alloc.h>

#include "gfx/present/shot/gfx_shot_int.h"
#include "gfx/vk/device/vk_device.h"

// Makes and drops buffers that the GPU copies into and the CPU reads through a pointer that stays
// mapped as long as the allocation lives. Each failure leaves the ShotBuf zeroed, so testing buf
// is enough. The old contents are overwritten unseen, so a live buffer must be dropped first.
bool shot_buf_make(ShotBuf *b, u64 size) {
  VkCtx *c = vk_ctx();
  *b = ShotBuf{};
  if (!c || !c->vma) return false;
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_HOST;
  ai.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
  VmaAllocationInfo info{};
  if (vmaCreateBuffer(c->vma, &bi, &ai, &b->buf, &b->alloc, &info) != VK_SUCCESS) {
    *b = ShotBuf{};
    return false;
  }
  if (!info.pMappedData) {
    vmaDestroyBuffer(c->vma, b->buf, b->alloc);
    *b = ShotBuf{};
    return false;
  }
  b->ptr = static_cast<u8 *>(info.pMappedData);
  b->size = size;
  return true;
}

void shot_buf_drop(ShotBuf *b) {
  VkCtx *c = vk_ctx();
  // Dropping an empty or already dropped ShotBuf destroys nothing, because buf is null then.
  if (b->buf && c && c->vma) vmaDestroyBuffer(c->vma, b->buf, b->alloc);
  *b = ShotBuf{};
}
