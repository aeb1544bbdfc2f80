/*
 * Records a copy of one colour subresource into a mapped staging buffer, with a memory barrier on
 * each side, and returns the bytes as a vector.
 */
#include "tests/support/vk_image_read.h"

#include <vk_mem_alloc.h>

#include <cstring>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"

std::vector<u8> vk_test_read_image(VkImage image, u32 level, u32 layer, VkExtent3D extent, u64 bytes) {
  VkCtx *c = vk_ctx();
  VkBuffer sb;
  VmaAllocation sa;
  void *map = vk_staging(bytes, &sb, &sa);
  memset(map, 0xCD, bytes);
  vmaFlushAllocation(c->vma, sa, 0, VK_WHOLE_SIZE);
  VkCommandBuffer cb = vk_upload_begin();
  VkBufferImageCopy r{};
  r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, layer, 1};
  r.imageExtent = extent;
  // Changes no layout: it only makes earlier writes visible to the copy.
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
  rc_vkCmdCopyImageToBuffer(cb, image, VK_IMAGE_LAYOUT_GENERAL, sb, 1, &r);
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  vk_upload_end();
  vk_upload_flush(1);
  // On non-coherent memory the CPU could otherwise read stale bytes.
  vmaInvalidateAllocation(c->vma, sa, 0, VK_WHOLE_SIZE);
  std::vector<u8> out((const u8 *)map, (const u8 *)map + bytes);
  // Only now, because map points into this buffer until out has its own copy.
  vmaDestroyBuffer(c->vma, sb, sa);
  return out;
}
