/*
 * Runs BC7 blocks through the driver's own decoder, inside a test fixture. SetUp starts the device
 * and TearDown stops it and compares error counts, so decode may run only between the two. In
 * decode the bytes go from a staging buffer to a BC7 image, through a blit that does the decoding
 * into an RGBA8 image, and from there back to the CPU.
 */
#include "tests/vk/tex/bc7/bc7_gpu_world.h"

#include <vk_mem_alloc.h>

#include <cstdlib>
#include <cstring>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/mem/pool/vk_pool.h"
#include "gfx/vk/rec/vk_rec.h"
#include "tests/support/vk_image_read.h"

namespace {

struct Image {
  VkImage image = VK_NULL_HANDLE;
  VmaAllocation alloc = nullptr;
};

Image make_image(VkFormat format, u32 w, u32 h, VkImageUsageFlags usage) {
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = format;
  ii.extent = {w, h, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = usage;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  Image img;
  EXPECT_EQ(vmaCreateImage(vk_ctx()->vma, &ii, &ai, &img.image, &img.alloc, nullptr), VK_SUCCESS);
  return img;
}

void to_general(VkCommandBuffer cb, VkImage image) {
  VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
  b.dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT | VK_ACCESS_2_TRANSFER_READ_BIT;
  // An undefined old layout discards the contents, which is fine because the copy or the blit then
  // writes every texel. In GENERAL the BC7 image can be copy target and blit source without a
  // second transition.
  b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &b;
  rc_vkCmdPipelineBarrier2(cb, &dep);
}

}  // namespace

void Bc7GpuWorld::SetUp() {
  setenv("KZV_VK_VALIDATION", "1", 1);
  vk_hooks_reset();
  // Taken before vk_init, so that errors counted while the device starts also show in the
  // difference.
  errors_before_ = vk_validation_errors_total();
  ASSERT_EQ(vk_init(), 1);
  // A failed ASSERT_EQ returns from SetUp before this line. TearDown still runs then, and skips
  // the shutdown of a device that never started.
  up_ = true;
}

void Bc7GpuWorld::TearDown() {
  if (up_) {
    vk_upload_flush(1);
    vk_mem_collect();
    vk_mem_shutdown();
    vk_shutdown();
    // Compared after vk_shutdown, so that errors raised by the shutdown itself count too.
    EXPECT_EQ(vk_validation_errors_total() - errors_before_, 0);
  }
  unsetenv("KZV_VK_VALIDATION");
  vk_hooks_reset();
}

// blocks must hold 16 * bw * bh bytes, since the copy reads that many: 2 x 1 blocks are 32 bytes
// in, and 8 x 4 texels or 128 bytes out.
std::vector<u8> Bc7GpuWorld::decode(const std::vector<u8> &blocks, u32 bw, u32 bh) {
  const u32 w = bw * 4, h = bh * 4;
  Image bc7 = make_image(VK_FORMAT_BC7_UNORM_BLOCK, w, h, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
  Image rgba = make_image(VK_FORMAT_R8G8B8A8_UNORM, w, h, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
  if (!bc7.image || !rgba.image) return {};
  VkBuffer staging;
  void *map;
  VkCommandBuffer cb = vk_upload_begin_staging(blocks.size(), &staging, &map);
  memcpy(map, blocks.data(), blocks.size());
  to_general(cb, bc7.image);
  to_general(cb, rgba.image);
  VkBufferImageCopy r{};
  r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  r.imageExtent = {w, h, 1};
  rc_vkCmdCopyBufferToImage(cb, staging, bc7.image, VK_IMAGE_LAYOUT_GENERAL, 1, &r);
  // Copy and blit are both transfer work and could overlap; without this barrier the blit might
  // read blocks not yet written.
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
  VkImageBlit b{};
  b.srcSubresource = b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  // Both corners at index 0 stay zero and the extents are equal, so each texel maps to itself
  // without scaling.
  b.srcOffsets[1] = b.dstOffsets[1] = {(i32)w, (i32)h, 1};
  rc_vkCmdBlitImage(cb, bc7.image, VK_IMAGE_LAYOUT_GENERAL, rgba.image, VK_IMAGE_LAYOUT_GENERAL, 1, &b,
                    VK_FILTER_NEAREST);
  vk_upload_end();
  std::vector<u8> out = vk_test_read_image(rgba.image, 0, 0, {w, h, 1}, 4ull * w * h);
  // vmaDestroyImage does not defer, so both images must live until the readback has filled out.
  vmaDestroyImage(vk_ctx()->vma, bc7.image, bc7.alloc);
  vmaDestroyImage(vk_ctx()->vma, rgba.image, rgba.alloc);
  return out;
}
