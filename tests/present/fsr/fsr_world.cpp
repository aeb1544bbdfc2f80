/*
 * Makes RGBA8 images on the process's Vulkan device, records a caller's commands against them and
 * brings the resulting pixels back to the host. GPU work goes through submit, which reuses one
 * command buffer and one fence and returns after the GPU has finished; that is why temporary
 * buffers can be freed right after it. picture leaves its image in GENERAL, the layout blit reads
 * from, while target leaves the layout undefined because run discards the old contents before it
 * clears. Made images are also noted in made_, so the destructor frees those that destroy has not.
 */
#include "tests/present/fsr/fsr_world.h"

#include <vk_mem_alloc.h>

#include <cmath>
#include <cstring>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {

// A plain handle bundle without a destructor: whoever calls host_buf destroys the buffer. map
// stays null if the allocation failed.
struct HostBuf {
  VkBuffer buf = VK_NULL_HANDLE;
  VmaAllocation alloc = nullptr;
  void *map = nullptr;
};

HostBuf host_buf(u64 bytes) {
  VkCtx *c = vk_ctx();
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = bytes;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO;
  // Random access, because the same kind of buffer is written for uploads and read for read-backs.
  // It stays mapped for its whole life, so no map or unmap calls are needed.
  ai.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
  VmaAllocationInfo info{};
  HostBuf b;
  if (vmaCreateBuffer(c->vma, &bi, &ai, &b.buf, &b.alloc, &info) == VK_SUCCESS) b.map = info.pMappedData;
  return b;
}

// Waits for all earlier commands and makes their writes visible to all later ones. That is broader
// than necessary, but callers need not say what the recorded body did. It covers one mip level and
// one layer, which is what make creates.
void image_barrier(VkCommandBuffer cb, VkImage img, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  b.srcStageMask = b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.srcAccessMask = b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = img;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkDependencyInfo d{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  d.imageMemoryBarrierCount = 1;
  d.pImageMemoryBarriers = &b;
  vkCmdPipelineBarrier2(cb, &d);
}

float half_to_float(u16 h) {
  const int e = (h >> 10) & 31, m = h & 1023;
  const float s = (h & 0x8000) ? -1.0f : 1.0f;
  // Exponent 0 means zero or a subnormal, without the implied leading one: 0x0001 gives 2^-24.
  if (e == 0) return s * std::ldexp((float)m, -24);
  if (e == 31) return s * INFINITY;
  // The implied one is added as 1024, and 25 is the bias 15 plus the 10 mantissa bits. 0x3C00 has
  // e = 15 and m = 0, so 1024 * 2^-10 = 1; 0xC000 gives -2.
  return s * std::ldexp((float)(m | 1024), e - 25);
}

}  // namespace

FsrWorld::FsrWorld() {
  VkCtx *c = vk_ctx();
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Lets submit reset its command buffer by itself; without the flag just the whole pool could be
  // reset.
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pi.queueFamilyIndex = c->gfx_family;
  vkCreateCommandPool(c->device, &pi, nullptr, &pool_);
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = pool_;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  vkAllocateCommandBuffers(c->device, &ai, &cb_);
  VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  // Created unsignalled, the state submit needs for its first use.
  vkCreateFence(c->device, &fi, nullptr, &fence_);
}

FsrWorld::~FsrWorld() {
  VkCtx *c = vk_ctx();
  // Vulkan wants access to a queue serialised, and waiting for it counts as access. Images, fence
  // and pool are destroyed after the wait, when the GPU no longer uses them.
  vk_queue_lock();
  vkQueueWaitIdle(c->gfx_queue);
  vk_queue_unlock();
  for (FsrImage &i : made_)
    if (i.img) vmaDestroyImage(c->vma, i.img, i.alloc);
  vkDestroyFence(c->device, fence_, nullptr);
  vkDestroyCommandPool(c->device, pool_, nullptr);
}

void FsrWorld::destroy(FsrImage &i) {
  VkCtx *c = vk_ctx();
  // made_ holds copies, so the entry with the same handle is cleared first; otherwise the
  // destructor would free the image a second time. The caller's struct is reset at the end for the
  // same reason, but other copies of it go stale.
  for (FsrImage &m : made_)
    if (m.img == i.img) m.img = VK_NULL_HANDLE;
  if (i.img) vmaDestroyImage(c->vma, i.img, i.alloc);
  i = FsrImage{};
}

// body is called once, during recording, so what it captures by reference need not outlive this
// call.
void FsrWorld::submit(const std::function<void(VkCommandBuffer)> &body) {
  VkCtx *c = vk_ctx();
  vkResetCommandBuffer(cb_, 0);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cb_, &bi);
  body(cb_);
  vkEndCommandBuffer(cb_);
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb_;
  vk_queue_lock();
  // The lock covers the submission alone. The fence is waited for outside it, so other threads can
  // use the queue meanwhile.
  vkQueueSubmit(c->gfx_queue, 1, &si, fence_);
  vk_queue_unlock();
  vkWaitForFences(c->device, 1, &fence_, VK_TRUE, UINT64_MAX);
  // A fence must be unsignalled when it is submitted, so it is made ready here for the next call.
  vkResetFences(c->device, 1, &fence_);
}

// Creates the image without noting it in made_; picture and target do that. It starts in the
// undefined layout, so the first use has to transition it.
static FsrImage make(int w, int h, VkFormat fmt, VkImageUsageFlags usage) {
  VkCtx *c = vk_ctx();
  FsrImage i;
  i.w = w;
  i.h = h;
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = fmt;
  ii.extent = {(u32)w, (u32)h, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = usage;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  vmaCreateImage(c->vma, &ii, &ai, &i.img, &i.alloc, nullptr);
  return i;
}

FsrImage FsrWorld::picture(int w, int h, const std::vector<u8> &rgba) {
  FsrImage i = make(w, h, VK_FORMAT_R8G8B8A8_UNORM,
                    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
  made_.push_back(i);
  HostBuf b = host_buf((u64)w * h * 4);
  memcpy(b.map, rgba.data(), (size_t)w * h * 4);
  // Mapped memory may not be coherent, so the bytes are flushed before the GPU copy reads them.
  vmaFlushAllocation(vk_ctx()->vma, b.alloc, 0, VK_WHOLE_SIZE);
  submit([&](VkCommandBuffer cb) {
    // Coming from UNDEFINED drops the old contents, which is fine because the copy overwrites the
    // full extent.
    image_barrier(cb, i.img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {(u32)w, (u32)h, 1};
    vkCmdCopyBufferToImage(cb, b.buf, i.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
    image_barrier(cb, i.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
  });
  vmaDestroyBuffer(vk_ctx()->vma, b.buf, b.alloc);
  return i;
}

FsrImage FsrWorld::target(int w, int h) {
  FsrImage i = make(w, h, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
  made_.push_back(i);
  return i;
}

std::vector<u8> FsrWorld::run(const FsrImage &dst, const std::function<void(VkCommandBuffer)> &body, u8 marker) {
  const u64 bytes = (u64)dst.w * dst.h * 4;
  HostBuf b = host_buf(bytes);
  submit([&](VkCommandBuffer cb) {
    image_barrier(cb, dst.img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    // Clear colours are floats: 7 / 255 is stored as 7 again in an 8-bit UNORM channel.
    const float m = marker / 255.0f;
    VkClearColorValue cv{};
    cv.float32[0] = cv.float32[1] = cv.float32[2] = cv.float32[3] = m;
    VkImageSubresourceRange rr{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(cb, dst.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &cv, 1, &rr);
    // The layout stays the same; the barrier makes the clear finish before the body writes to the
    // image.
    image_barrier(cb, dst.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    body(cb);
    // The body must leave the destination in TRANSFER_DST, since that is the layout named as the
    // old one here.
    image_barrier(cb, dst.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {(u32)dst.w, (u32)dst.h, 1};
    vkCmdCopyImageToBuffer(cb, dst.img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b.buf, 1, &r);
  });
  // Makes the GPU's writes visible to the host before the bytes are copied out of the mapping.
  vmaInvalidateAllocation(vk_ctx()->vma, b.alloc, 0, VK_WHOLE_SIZE);
  std::vector<u8> out((const u8 *)b.map, (const u8 *)b.map + bytes);
  vmaDestroyBuffer(vk_ctx()->vma, b.buf, b.alloc);
  return out;
}

void FsrWorld::blit(VkCommandBuffer cb, const FsrImage &src, const int crop[4], const FsrImage &dst, int dw, int dh) {
  VkImageBlit b{};
  b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  b.srcOffsets[0] = {crop[0], crop[1], 0};
  // The crop is x, y, width, height, whereas a blit takes two corners, the second exclusive: {5,
  // 5, 30, 20} becomes (5, 5) to (35, 25).
  b.srcOffsets[1] = {crop[0] + crop[2], crop[1] + crop[3], 1};
  b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  b.dstOffsets[1] = {dw, dh, 1};
  vkCmdBlitImage(cb, src.img, VK_IMAGE_LAYOUT_GENERAL, dst.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &b,
                 VK_FILTER_LINEAR);
}

std::vector<float> FsrWorld::read_half(VkImage img, int w, int h) {
  // Four 16-bit channels are 8 bytes per pixel, so 96x60 takes 46080 bytes.
  const u64 bytes = (u64)w * h * 8;
  HostBuf b = host_buf(bytes);
  submit([&](VkCommandBuffer cb) {
    // No change of layout, just a wait for earlier writes to the image before the copy reads it.
    image_barrier(cb, img, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL);
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {(u32)w, (u32)h, 1};
    vkCmdCopyImageToBuffer(cb, img, VK_IMAGE_LAYOUT_GENERAL, b.buf, 1, &r);
  });
  vmaInvalidateAllocation(vk_ctx()->vma, b.alloc, 0, VK_WHOLE_SIZE);
  std::vector<float> out((size_t)w * h * 4);
  const u16 *p = (const u16 *)b.map;
  for (size_t k = 0; k < out.size(); ++k) out[k] = half_to_float(p[k]);
  vmaDestroyBuffer(vk_ctx()->vma, b.buf, b.alloc);
  return out;
}
