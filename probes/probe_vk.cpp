/*
 * Makes images through VMA and buffers through the staging allocator, and records the barriers new
 * images need before use. ProbeImage and ProbeBuffer hold the handles until the matching free call
 * passes them to deferred destruction and resets the struct. Buffers are reached through their
 * mapping, with a flush or an invalidate over the whole allocation between CPU and GPU access.
 */
#include "probes/probe_vk.h"

#include <vk_mem_alloc.h>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"

bool probe_image(VkFormat format, u32 width, u32 height, u32 levels, ProbeImage *out) {
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = format;
  ii.extent = {width, height, 1};
  ii.mipLevels = levels;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  *out = ProbeImage{};
  // out was reset first, so after a failure it can still go to probe_image_free.
  return vmaCreateImage(vk_ctx()->vma, &ii, &ai, &out->image, &out->alloc, nullptr) == VK_SUCCESS;
}

void probe_image_free(ProbeImage *img) {
  if (img->image) vk_defer_image(img->image, img->alloc);
  *img = ProbeImage{};
}

void probe_to_general(VkCommandBuffer cb, const VkImage *images, int n) {
  VkImageMemoryBarrier2 ib[4];
  // Works in batches of the array's four barriers: 10 images take 4, 4 and 2, and n = 0 records
  // nothing.
  for (int done = 0; done < n;) {
    const int k = n - done < 4 ? n - done : 4;
    for (int i = 0; i < k; ++i) {
      ib[i] = VkImageMemoryBarrier2{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
      // Nothing earlier is waited for and the old contents are dropped, so this suits only images
      // whose texels are still to be written.
      ib[i].srcStageMask = VK_PIPELINE_STAGE_2_NONE;
      ib[i].dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
      ib[i].dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
      ib[i].oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      ib[i].newLayout = VK_IMAGE_LAYOUT_GENERAL;
      ib[i].srcQueueFamilyIndex = ib[i].dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      ib[i].image = images[done + i];
      // The range covers the color aspect and the single layer that probe_image creates.
      ib[i].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, 1};
    }
    VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dep.imageMemoryBarrierCount = (u32)k;
    dep.pImageMemoryBarriers = ib;
    rc_vkCmdPipelineBarrier2(cb, &dep);
    done += k;
  }
}

ProbeBuffer probe_buffer(u64 size) {
  ProbeBuffer b;
  b.map = (u8 *)vk_staging(size, &b.buf, &b.alloc);
  return b;
}

void probe_buffer_flush(const ProbeBuffer &b) { vmaFlushAllocation(vk_ctx()->vma, b.alloc, 0, VK_WHOLE_SIZE); }
void probe_buffer_invalidate(const ProbeBuffer &b) {
  vmaInvalidateAllocation(vk_ctx()->vma, b.alloc, 0, VK_WHOLE_SIZE);
}

void probe_buffer_free(ProbeBuffer *b) {
  if (b->buf) vk_defer_buffer(b->buf, b->alloc);
  *b = ProbeBuffer{};
}
