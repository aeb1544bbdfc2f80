/*
 * Vulkan helpers and a test fixture that run camera and motion code on a real device with a
 * synthetic depth image. The fixture's set-up starts the device with validation on, replaces the
 * memory look-ups with fakes and fills a depth image from a function of the pixel position. Each
 * frame then passes through draw, picture copy and turnover, in that order. Teardown releases
 * everything and fails the test if validation errors were added since set-up began.
 */
#include "tests/present/mv/mv_gpu.h"

#include <gtest/gtest.h>
#include <vk_mem_alloc.h>

#include <cmath>
#include <cstdlib>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/sync/vk_sync.h"
#include "tests/present/fsr/fsr_world.h"
#include "tests/present/mv/mv_world.h"

namespace mvgpu {

// The buffer stays mapped for its whole life. The memory need not be coherent, so callers flush
// after writing and invalidate before reading.
Buf host(u64 n, VkBufferUsageFlags usage) {
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = n;
  bi.usage = usage;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO;
  ai.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
  Buf o;
  VmaAllocationInfo info{};
  EXPECT_EQ(vmaCreateBuffer(vk_ctx()->vma, &bi, &ai, &o.b, &o.a, &info), VK_SUCCESS);
  o.map = info.pMappedData;
  return o;
}

// Clearing the handles makes a second drop of the same buffer harmless.
void drop(Buf &b) {
  if (b.b) vmaDestroyBuffer(vk_ctx()->vma, b.b, b.a);
  b = Buf{};
}

// Waits for all earlier commands and blocks all later ones, so callers need not name stages.
// Covers only mip 0 and layer 0.
void barrier(VkCommandBuffer cb, VkImage img, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = img;
  b.subresourceRange = {aspect, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &b);
}

Once::Once(VkCtx *ctx) : c(ctx) {
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pi.queueFamilyIndex = c->gfx_family;
  vkCreateCommandPool(c->device, &pi, nullptr, &pool);
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  vkAllocateCommandBuffers(c->device, &ai, &cb);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  vkBeginCommandBuffer(cb, &bi);
}

// Ends an object's single use: destroying the pool also frees its command buffer. The wait must
// come first, as a pool may not be destroyed while its commands are pending, and the lock spans
// both queue calls because Vulkan wants them externally synchronised.
void Once::run() {
  vkEndCommandBuffer(cb);
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  vk_queue_lock();
  vkQueueSubmit(c->gfx_queue, 1, &si, VK_NULL_HANDLE);
  vkQueueWaitIdle(c->gfx_queue);
  vk_queue_unlock();
  vkDestroyCommandPool(c->device, pool, nullptr);
}

// The caller owns the returned image and the allocation in a; a null handle means creation failed.
VkImage depth_image(FsrWorld &w, u32 width, u32 height, float (*depth_of)(u32, u32), VmaAllocation *a) {
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = VK_FORMAT_D32_SFLOAT;
  ii.extent = {width, height, 1};
  ii.mipLevels = ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  VkImage depth = VK_NULL_HANDLE;
  if (vmaCreateImage(vk_ctx()->vma, &ii, &ai, &depth, a, nullptr) != VK_SUCCESS) return VK_NULL_HANDLE;
  Buf b = host((u64)width * height * 4);
  float *d = (float *)b.map;
  // Rows are tightly packed, one float per texel, matching the zero row length in the copy region
  // below.
  for (u32 y = 0; y < height; y++)
    for (u32 x = 0; x < width; x++) d[y * width + x] = depth_of(x, y);
  vmaFlushAllocation(vk_ctx()->vma, b.a, 0, VK_WHOLE_SIZE);
  w.submit([&](VkCommandBuffer cb) {
    barrier(cb, depth, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
    r.imageExtent = {width, height, 1};
    vkCmdCopyBufferToImage(cb, b.b, depth, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
    barrier(cb, depth, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
  });
  drop(b);
  return depth;
}

float half_to_float(u16 h) {
  const u32 s = (h >> 15) & 1, e = (h >> 10) & 31, m = h & 1023;
  // A normal value is (1024 + m) * 2^(e - 25): 0x3C00 has e 15 and m 0, giving 1024 / 1024 = 1.
  // Exponent 0 has no implicit leading bit.
  float v = e == 0 ? std::ldexp((float)m, -24) : std::ldexp((float)(m | 1024), (int)e - 25);
  return s ? -v : v;
}

void DepthTest::up(u32 width, u32 height, float (*depth_of)(u32, u32)) {
  width_ = width;
  height_ = height;
  setenv("KZV_VK_VALIDATION", "1", 1);
  // Taken before vk_init so that errors raised during initialisation count too.
  errors_before = vk_validation_errors_total();
  ASSERT_EQ(vk_init(), 1);
  w = new FsrWorld();
  mv_test_reset();
  // Any non-zero address resolves, and without snapshot bytes there is no copy for the jitter to
  // patch.
  mv_seams.resolves = [](u64 a, u64) { return a ? 1 : 0; };
  mv_seams.snap_bytes = [](u64, u64) -> void * { return nullptr; };
  mv_seams.present_idle = [] {};
  vk_mv_armed.store(1);
  // The scene depth, in the general layout as the game's targets are kept.
  depth = depth_image(*w, width, height, depth_of, &depth_a);
  ASSERT_NE(depth, VK_NULL_HANDLE);
}

void DepthTest::TearDown() {
  mv_test_reset();
  if (depth) vmaDestroyImage(vk_ctx()->vma, depth, depth_a);
  delete w;
  vk_shutdown();
  unsetenv("KZV_VK_VALIDATION");
  // Compared after vk_shutdown, so errors reported while the device is torn down are included.
  EXPECT_EQ(vk_validation_errors_total() - errors_before, 0);
}

void DepthTest::frame(const CamBlock &b, u64 f, const FsrImage &pic) {
  VkMvView v = draw_view(&b, f, width_, height_, depth);
  vk_mv_draw(&v);
  w->submit([&](VkCommandBuffer cb) {
    VkMvView pv{};
    pv.cb = cb;
    VkMvTarget t{pic.img, VK_FORMAT_R8G8B8A8_UNORM, width_, height_, 0, 0, 0};
    ASSERT_GT(mv_ring_copy(&pv, &t, VK_IMAGE_LAYOUT_GENERAL, f, 0), 0);
  });
  vk_mv_frame(f);
}

}  // namespace mvgpu
