/*
 * Gives tests a Vulkan device with validation on, colour images filled from host bytes, and a way
 * to read images back as bytes. Uploads and readbacks take the same path: a mapped staging buffer,
 * a command buffer from begin(), then submit(), which blocks until the GPU has finished, so the
 * staging buffer can be destroyed straight after. up() has to succeed first, since the other steps
 * use its context and command pool. down() destroys the images the rig recorded and returns how
 * many validation errors were added since up() began.
 */
#include "tests/present/rig/offscreen_rig.h"

#include <gtest/gtest.h>
#include <vk_mem_alloc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gfx/vk/device/vk_device.h"

namespace {

// Has no destructor: whoever calls staging() must pass buf and alloc to vmaDestroyBuffer.
struct Staging {
  VkBuffer buf = VK_NULL_HANDLE;
  VmaAllocation alloc = nullptr;
  u8 *bytes = nullptr;
};

Staging staging(VkCtx *c, u64 size) {
  Staging s;
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO;
  // Random access because read() also reads through this mapping; the mapped flag is what fills in
  // pMappedData.
  ai.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
  VmaAllocationInfo info{};
  EXPECT_EQ(vmaCreateBuffer(c->vma, &bi, &ai, &s.buf, &s.alloc, &info), VK_SUCCESS);
  s.bytes = static_cast<u8 *>(info.pMappedData);
  return s;
}

// Waits on all commands and all memory access, so one helper serves every transition here at the
// cost of speed. It covers only mip 0 and layer 0 of a colour image.
void layout_barrier(VkCommandBuffer cb, VkImage img, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  b.srcStageMask = b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.srcAccessMask = b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = img;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &b;
  vkCmdPipelineBarrier2(cb, &dep);
}

}  // namespace

bool OffscreenRig::up() {
  setenv("KZV_VK_VALIDATION", "1", 1);
  // The counter is a running total, so the baseline is taken before vk_init() to include errors
  // raised during start-up.
  errors_before_ = vk_validation_errors_total();
  if (vk_init() != 1) return false;
  c_ = vk_ctx();
  // c_ is already set here, so down() still shuts the device down after this failure or a failed
  // pool creation.
  if (!c_->validation) return false;
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pi.queueFamilyIndex = c_->gfx_family;
  return vkCreateCommandPool(c_->device, &pi, nullptr, &pool_) == VK_SUCCESS;
}

i64 OffscreenRig::down() {
  if (c_) {
    vkDeviceWaitIdle(c_->device);
    for (RigImage &i : images_) {
      vkDestroyImageView(c_->device, i.view, nullptr);
      vmaDestroyImage(c_->vma, i.image, i.alloc);
    }
    images_.clear();
    if (pool_) vkDestroyCommandPool(c_->device, pool_, nullptr);
    pool_ = VK_NULL_HANDLE;
    vk_shutdown();
    c_ = nullptr;
  }
  unsetenv("KZV_VK_VALIDATION");
  // Read after vk_shutdown(), so errors reported during teardown are counted too.
  return vk_validation_errors_total() - errors_before_;
}

VkCommandBuffer OffscreenRig::begin() {
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = pool_;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  EXPECT_EQ(vkAllocateCommandBuffers(c_->device, &ai, &cb), VK_SUCCESS);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cb, &bi);
  return cb;
}

// Consumes cb: it is freed here and must not be used again.
void OffscreenRig::submit(VkCommandBuffer cb) {
  vkEndCommandBuffer(cb);
  VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  VkFence fence = VK_NULL_HANDLE;
  vkCreateFence(c_->device, &fi, nullptr, &fence);
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  EXPECT_EQ(vkQueueSubmit(c_->gfx_queue, 1, &si, fence), VK_SUCCESS);
  EXPECT_EQ(vkWaitForFences(c_->device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
  vkDestroyFence(c_->device, fence, nullptr);
  vkFreeCommandBuffers(c_->device, pool_, 1, &cb);
}

RigImage OffscreenRig::image(VkFormat fmt, u32 w, u32 h, VkImageUsageFlags usage, const void *bytes,
                             u32 texel_bytes) {
  RigImage r;
  r.format = fmt;
  r.w = w;
  r.h = h;
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = fmt;
  ii.extent = {w, h, 1};
  ii.mipLevels = ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  // The transfer bits are added for the upload below and for a later read().
  ii.usage = usage | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  EXPECT_EQ(vmaCreateImage(c_->vma, &ii, &ai, &r.image, &r.alloc, nullptr), VK_SUCCESS);
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = r.image;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = fmt;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  EXPECT_EQ(vkCreateImageView(c_->device, &vi, nullptr, &r.view), VK_SUCCESS);
  // Widened before multiplying so large sizes don't wrap in 32 bits. Rows are tightly packed: 64 x
  // 36 with 4-byte texels takes 9216 bytes, and bytes must hold that many.
  const u64 size = (u64)w * h * texel_bytes;
  Staging s = staging(c_, size);
  if (bytes)
    memcpy(s.bytes, bytes, size);
  else
    memset(s.bytes, 0, size);
  VkCommandBuffer cb = begin();
  // UNDEFINED discards the old contents, which is fine as the copy overwrites the whole image.
  layout_barrier(cb, r.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {w, h, 1};
  vkCmdCopyBufferToImage(cb, s.buf, r.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  layout_barrier(cb, r.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
  submit(cb);
  vmaDestroyBuffer(c_->vma, s.buf, s.alloc);
  // The rig keeps the handles and destroys them in down(); the caller's copy is only borrowed.
  images_.push_back(r);
  return r;
}

// layout must be the image's current layout, and the image is returned to it; UNDEFINED can't be
// used, as nothing may transition back to it.
std::vector<u8> OffscreenRig::read(VkImage image, VkImageLayout layout, u32 w, u32 h, u32 texel_bytes) {
  const u64 size = (u64)w * h * texel_bytes;
  Staging s = staging(c_, size);
  // A non-zero fill, so texels the copy never wrote don't pass for black.
  memset(s.bytes, 0xCD, size);
  VkCommandBuffer cb = begin();
  layout_barrier(cb, image, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {w, h, 1};
  vkCmdCopyImageToBuffer(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s.buf, 1, &region);
  layout_barrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, layout);
  // The fence alone doesn't make the copy's writes visible to the host; this barrier does, and the
  // invalidate after submit() covers non-coherent memory.
  VkMemoryBarrier2 mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  mb.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
  mb.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
  mb.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
  mb.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.memoryBarrierCount = 1;
  dep.pMemoryBarriers = &mb;
  vkCmdPipelineBarrier2(cb, &dep);
  submit(cb);
  vmaInvalidateAllocation(c_->vma, s.alloc, 0, VK_WHOLE_SIZE);
  std::vector<u8> out(s.bytes, s.bytes + size);
  vmaDestroyBuffer(c_->vma, s.buf, s.alloc);
  return out;
}

// Exponent 0 holds zero and subnormals, in steps of 2^-24; 31 holds infinity or NaN. Otherwise
// adding 1024 restores the implicit leading bit: 0x3C00 has e = 15, m = 0, giving 1024 * 2^-10 =
// 1.
float half_to_float(u16 h) {
  const int e = (h >> 10) & 31, m = h & 1023;
  const float s = (h & 0x8000) ? -1.0f : 1.0f;
  if (e == 0) return s * std::ldexp((float)m, -24);
  if (e == 31) return m ? NAN : s * INFINITY;
  return s * std::ldexp((float)(m + 1024), e - 25);
}
