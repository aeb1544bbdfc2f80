// A command buffer lent to code outside the game's command streams (a new texture taking a live
// image's content, dumps): the shared upload batch, sent before the next submission part. This
// stays correct while no submission writes images on the GPU; once the op replay exists, it lends
// the command buffer it is recording instead, so that a copy lands between the commands around it.
#include <vk_mem_alloc.h>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/upload/upload_int.h"

VkCommandBuffer vk_upload_inline_begin(int *reopen) {
  if (reopen) *reopen = 0;  // there is no render pass to end and reopen
  return vk_upload_begin();
}

void vk_upload_inline_end(int) { vk_upload_end(); }

VkBuffer vk_upload_inline_buffer(VkDeviceSize size) {
  if (size == 0) return VK_NULL_HANDLE;
  VkCtx *c = vk_ctx();
  plat_rmutex_lock(&cmd_lock);
  // Only a thread inside the batch holds cmd_lock with a depth: the buffer is then tied to that
  // batch and destroyed once the GPU has finished it. Outside a lent command buffer nothing would
  // keep it alive until its use, so none is made.
  if (!c || up_st.depth == 0) {
    plat_rmutex_unlock(&cmd_lock);
    return VK_NULL_HANDLE;
  }
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  VkBuffer buf = VK_NULL_HANDLE;
  VmaAllocation alloc = nullptr;
  if (vmaCreateBuffer(c->vma, &bi, &ai, &buf, &alloc, nullptr) != VK_SUCCESS) buf = VK_NULL_HANDLE;
  else vk_defer_buffer(buf, alloc);
  plat_rmutex_unlock(&cmd_lock);
  return buf;
}
