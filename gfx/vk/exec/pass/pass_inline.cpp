// The command buffer being recorded lent to code outside the op stream (texture alias copies,
// dumps), and transfer buffers that live until the GPU has passed that recording.
#include <vk_mem_alloc.h>

#include <cstdlib>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {

struct InlineBuf {
  VkBuffer buffer;
  VmaAllocation alloc;
};

void free_inline_buf(void *arg) {
  InlineBuf *b = static_cast<InlineBuf *>(arg);
  VkCtx *c = vk_ctx();
  if (c) vmaDestroyBuffer(c->vma, b->buffer, b->alloc);
  free(b);
}

}  // namespace

VkCommandBuffer vk_exec_inline_begin(int *reopen) {
  *reopen = 0;
  VkExec *ex = x_cur;
  if (!ex || !ex->cb) return VK_NULL_HANDLE;
  *reopen = ex->in_pass;
  // The pass ends only to be reopened by vk_exec_inline_end: the per-pass work of its end waits.
  split_ending = ex->in_pass;
  vk_exec_barrier(ex);
  split_ending = 0;
  return ex->cb;
}

void vk_exec_inline_end(int reopen) {
  VkExec *ex = x_cur;
  if (!ex) return;
  ex->recorded++;
  if (reopen) vk_exec_pass_begin(ex);
}

VkBuffer vk_exec_inline_buffer(VkDeviceSize size) {
  VkExec *ex = x_cur;
  VkCtx *c = vk_ctx();
  if (!ex || !c || size == 0) return VK_NULL_HANDLE;
  InlineBuf *b = static_cast<InlineBuf *>(calloc(1, sizeof(InlineBuf)));
  if (!b) return VK_NULL_HANDLE;
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  if (vmaCreateBuffer(c->vma, &bi, &ai, &b->buffer, &b->alloc, nullptr) != VK_SUCCESS) {
    free(b);
    return VK_NULL_HANDLE;
  }
  vk_completion_add(ex->fence, free_inline_buf, b);
  return b->buffer;
}
