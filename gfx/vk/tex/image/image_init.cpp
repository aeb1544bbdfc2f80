// A new image's first state: GENERAL, and zero where nothing else will fill it.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/image/tex_image_int.h"

namespace {

// Any access at all, because the next use of a new image is not known here.
constexpr VkAccessFlags2 kRW = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;

// Ranges of VkFormat's own numbers. init_image needs the answer because vkCmdClearColorImage does
// not accept block-compressed formats.
bool block_compressed(VkFormat f) {
  return (f >= 131 && f <= 184) || (f >= 1000066000 && f <= 1000066013);
}

VkImageSubresourceRange whole(const Tex *e) {
  return VkImageSubresourceRange{e->pub.aspect, 0, e->pub.levels, 0, e->pub.layers};
}

// Makes the zeroes visible to whatever comes next in the queue; without it a shader could read the
// image before the clear or copy is done.
void after_transfer(VkCommandBuffer cb) {
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
          VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, kRW);
}

void zero_sparse_tail(Tex *e, VkCommandBuffer cb) REQUIRES(tex_lock) {
  const VkSparseTail &tail = e->sparse_tail;
  if (!tail.zero_bytes) return;
  VkBuffer buf;
  void *map = vk_staging(tail.zero_bytes, &buf, nullptr);
  memset(map, 0, tail.zero_bytes);
  // Stays 0 when the tail starts past the last level, where the subtraction would wrap. The extra
  // element below keeps calloc from being asked for 0 bytes.
  const u32 levels = tail.first < e->pub.levels ? e->pub.levels - tail.first : 0;
  auto *regions = static_cast<VkBufferImageCopy *>(calloc((size_t)levels * e->pub.layers + 1, sizeof(VkBufferImageCopy)));
  if (!regions) rt_fatal("vk: out of memory for sparse tail initialization");
  u32 n = 0;
  for (u32 l = tail.first; l < e->pub.levels; l++)
    for (u32 a = 0; a < e->pub.layers; a++) {
      // The buffer offset stays 0 from calloc, so all regions read the same zeroed staging bytes.
      VkBufferImageCopy &r = regions[n++];
      r.imageSubresource = {tail.aspect, l, a, 1};
      // Sides halve with each level and stop at 1: a width of 40 is 5 at level 3 and 1 from level
      // 5 on.
      r.imageExtent = {e->pub.width >> l ? e->pub.width >> l : 1, e->pub.height >> l ? e->pub.height >> l : 1, 1};
    }
  rc_vkCmdCopyBufferToImage(cb, buf, e->pub.image, VK_IMAGE_LAYOUT_GENERAL, n, regions);
  free(regions);
  after_transfer(cb);
}

}  // namespace

void init_image(Tex *e, VkCommandBuffer cb) {
  // The layout change is recorded first because the clears and copies below name GENERAL as the
  // image's layout.
  VkImageMemoryBarrier2 ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  ib.srcStageMask = VK_PIPELINE_STAGE_2_NONE;
  ib.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  ib.dstAccessMask = kRW;
  ib.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  ib.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  ib.image = e->pub.image;
  ib.subresourceRange = whole(e);
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &ib;
  rc_vkCmdPipelineBarrier2(cb, &dep);

  // Pages of a sparse image may have no memory yet, so only the tail is written and the
  // whole-image clears are skipped.
  if (e->sparse) {
    zero_sparse_tail(e, cb);
    return;
  }
  const VkImageSubresourceRange range = whole(e);
  // Depth and stencil images are cleared before the test below, so mirrored and pool-bound ones
  // are zeroed too, whatever vk_fix_zero says.
  if (e->f.depth || e->f.stencil) {
    const VkClearDepthStencilValue zero{0.0f, 0};
    rc_vkCmdClearDepthStencilImage(cb, e->pub.image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
    after_transfer(cb);
    return;
  }
  // Mirrored images are filled by their upload; pool-bound images keep the pool's bytes.
  if (!vk_fix_zero() || e->pub.bound || e->pub.mirrored || block_compressed(e->pub.format)) return;
  const VkClearColorValue zero{};
  rc_vkCmdClearColorImage(cb, e->pub.image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
  after_transfer(cb);
}
