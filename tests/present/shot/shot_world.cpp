/*
 * Drives the shot code through a present that the test makes itself. SetUp brings up a validating
 * Vulkan device with one command buffer and one fence per slot. make_image has to run before
 * present, because it creates the image and the mapped staging buffers and sets the pattern in
 * contents_. Each present copies those bytes into the image, lets the shot code record its copies
 * after that, and submits. shot_expected_rgba derives the wanted picture from the same bytes, and
 * TearDown fails the test if the validation error count has changed.
 */
#define STB_IMAGE_IMPLEMENTATION
#include "tests/present/shot/shot_world.h"

#include <stb/stb_image.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gfx/present/gfx_present_lock.h"
#include "gfx/vk/sync/vk_sync.h"

DecodedPng decode_png(const std::string &path) {
  DecodedPng d;
  int n = 0;
  // The 4 forces four channels whatever the file holds, so the buffer is w * h * 4 bytes and n
  // goes unused.
  stbi_uc *p = stbi_load(path.c_str(), &d.w, &d.h, &n, 4);
  // A fresh object, so a failed load reports size 0x0 and no pixels.
  if (!p) return DecodedPng{};
  d.rgba.assign(p, p + (size_t)d.w * d.h * 4);
  stbi_image_free(p);
  return d;
}

std::vector<u8> shot_pattern(VkFormat fmt, u32 w, u32 h) {
  std::vector<u8> m((size_t)w * h * 4);
  for (u32 y = 0; y < h; y++)
    for (u32 x = 0; x < w; x++) {
      u8 *p = &m[((size_t)y * w + x) * 4];
      if (fmt == VK_FORMAT_A2B10G10R10_UNORM_PACK32 || fmt == VK_FORMAT_A2R10G10B10_UNORM_PACK32) {
        // Every 10-bit value shows up somewhere in the three channels; alpha bits 01.
        const u32 a = (x * 37 + y * 11) & 1023, b = (x * 5 + y * 29 + 300) & 1023, c = (x * y + 7 * x) & 1023;
        const u32 v = a | b << 10 | c << 20 | 1u << 30;
        memcpy(p, &v, 4);
      } else {
        p[0] = (u8)(x * 7 + y);
        p[1] = (u8)(y * 3 + x * 2);
        // The casts keep the low 8 bits. Pixel (1, 2) gives 9, 8 and 1 ^ 10 = 11.
        p[2] = (u8)(x ^ (y * 5));
        p[3] = 0x40;  // not opaque: the shot must make it so
      }
    }
  return m;
}

std::vector<u8> shot_expected_rgba(VkFormat fmt, const std::vector<u8> &mem) {
  std::vector<u8> e(mem.size());
  for (size_t i = 0; i < mem.size(); i += 4) {
    const u8 *p = &mem[i];
    u8 r, g, b;
    if (fmt == VK_FORMAT_A2B10G10R10_UNORM_PACK32 || fmt == VK_FORMAT_A2R10G10B10_UNORM_PACK32) {
      u32 v;
      memcpy(&v, p, 4);
      const u32 lo = v & 1023, mid = (v >> 10) & 1023, hi = (v >> 20) & 1023;
      const bool a2r = fmt == VK_FORMAT_A2R10G10B10_UNORM_PACK32;
      // Scales with rounding instead of dropping two bits: 3 becomes 0.75 and so 1, where a shift
      // would give 0.
      auto to8 = [](u32 c) { return (u8)std::lround(c * 255.0 / 1023.0); };
      // The packed format names run from the top bits down, so A2R10G10B10 has red in bits 20 to
      // 29 and A2B10G10R10 has it in bits 0 to 9.
      r = to8(a2r ? hi : lo);
      g = to8(mid);
      b = to8(a2r ? lo : hi);
    } else if (fmt == VK_FORMAT_B8G8R8A8_UNORM || fmt == VK_FORMAT_B8G8R8A8_SRGB) {
      r = p[2], g = p[1], b = p[0];
    } else {
      r = p[0], g = p[1], b = p[2];
    }
    e[i] = r, e[i + 1] = g, e[i + 2] = b, e[i + 3] = 255;
  }
  return e;
}

void ShotWorld::SetUp() {
  ::testing::internal::CaptureStderr();
  capturing_ = true;
  setenv("KZV_VK_VALIDATION", "1", 1);
  // A device already up without validation is shut down first, so vk_init starts again with the
  // variable set.
  if (vk_ctx() && !vk_ctx()->validation) vk_shutdown();
  ASSERT_EQ(vk_init(), 1);
  c_ = vk_ctx();
  ASSERT_EQ(c_->validation, 1);
  // The total runs on across tests, so TearDown compares against this starting value.
  errors_ = vk_validation_errors_total();
  gfx_shot_test_reset();
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // present resets each command buffer on its own, which Vulkan allows only for pools with this
  // flag.
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pi.queueFamilyIndex = c_->gfx_family;
  ASSERT_EQ(vkCreateCommandPool(c_->device, &pi, nullptr, &pool_), VK_SUCCESS);
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = pool_;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 2;
  ASSERT_EQ(vkAllocateCommandBuffers(c_->device, &ai, cb_), VK_SUCCESS);
  VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  // Created signaled so that the first present on each slot gets through its fence wait.
  fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  for (VkFence &f : fence_) ASSERT_EQ(vkCreateFence(c_->device, &fi, nullptr, &f), VK_SUCCESS);
  fi.flags = 0;
  ASSERT_EQ(vkCreateFence(c_->device, &fi, nullptr, &never_), VK_SUCCESS);
}

void ShotWorld::idle() {
  // Vulkan wants access to a queue serialized; present takes the same lock around its submit.
  vk_queue_lock();
  vkQueueWaitIdle(c_->gfx_queue);
  vk_queue_unlock();
}

void ShotWorld::TearDown() {
  // Null if SetUp stopped before it had a device. The handles are tested one by one because SetUp
  // can also stop halfway.
  if (c_) {
    idle();
    gfx_shot_test_reset();
    drop_image();
    for (VkFence f : fence_)
      if (f) vkDestroyFence(c_->device, f, nullptr);
    if (never_) vkDestroyFence(c_->device, never_, nullptr);
    if (pool_) vkDestroyCommandPool(c_->device, pool_, nullptr);
  }
  const std::string out = log();
  // The capture ends with the test: the next test of the process starts its own.
  if (capturing_) {
    log_ += ::testing::internal::GetCapturedStderr();
    capturing_ = false;
  }
  if (c_) EXPECT_EQ(vk_validation_errors_total(), errors_) << out;
  unsetenv("KZV_VK_VALIDATION");
}

std::string ShotWorld::log() {
  // Reading the captured text ends the capture, so a new one starts at once, and log_ gathers the
  // pieces into the whole text since SetUp.
  if (capturing_) {
    log_ += ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
  }
  return log_;
}

// The GPU must be done with these objects, so both callers run idle() first. Clearing the handles
// makes a second call harmless.
void ShotWorld::drop_image() {
  if (img_) vmaDestroyImage(c_->vma, img_, img_alloc_);
  for (int s = 0; s < 2; s++) {
    if (stage_[s]) vmaDestroyBuffer(c_->vma, stage_[s], stage_alloc_[s]);
    stage_[s] = VK_NULL_HANDLE;
  }
  img_ = VK_NULL_HANDLE;
}

void ShotWorld::make_image(VkFormat fmt, u32 w, u32 h, int hdr) {
  idle();
  drop_image();
  fmt_ = fmt, w_ = w, h_ = h, hdr_ = hdr;
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = fmt;
  ii.extent = {w, h, 1};
  ii.mipLevels = ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  // What the presenter asks of its swapchain images.
  ii.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  ASSERT_EQ(vmaCreateImage(c_->vma, &ii, &ai, &img_, &img_alloc_, nullptr), VK_SUCCESS);
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = (u64)w * h * 4;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  VmaAllocationCreateInfo sa{};
  sa.usage = VMA_MEMORY_USAGE_AUTO_PREFER_HOST;
  sa.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
  for (int s = 0; s < 2; s++) {
    VmaAllocationInfo info{};
    ASSERT_EQ(vmaCreateBuffer(c_->vma, &bi, &sa, &stage_[s], &stage_alloc_[s], &info), VK_SUCCESS);
    stage_ptr_[s] = static_cast<u8 *>(info.pMappedData);
  }
  // The staging buffers hold exactly this many bytes. Contents set later must not be larger, since
  // present copies contents_.size() bytes.
  contents_ = shot_pattern(fmt, w, h);
}

int ShotWorld::present(const char *path, bool shot_due, bool submit) {
  const int slot = (int)(counter_ % 2);
  VkFence fence = submit ? fence_[slot] : never_;
  ShotImage si{img_, w_, h_, fmt_, hdr_, slot};
  plat_rmutex_lock(&g_pl);
  if (submit) {
    // Up to 5 seconds. Until this fence signals, the GPU may still be reading the slot's staging
    // buffer and command buffer, both rewritten below.
    EXPECT_EQ(vkWaitForFences(c_->device, 1, &fence, VK_TRUE, 5000000000ull), VK_SUCCESS);
    vkResetFences(c_->device, 1, &fence);
  }
  gfx_shot_publish(slot);
  // The stand-in of the present's passes: the picture copied into the image.
  memcpy(stage_ptr_[slot], contents_.data(), contents_.size());
  // Mapped memory need not be host coherent; without the flush the GPU could read old bytes.
  vmaFlushAllocation(c_->vma, stage_alloc_[slot], 0, VK_WHOLE_SIZE);
  // A non-empty path makes a shot due even when shot_due is false.
  const int what = gfx_shot_prepare(&si, shot_due || (path && path[0]));
  VkCommandBuffer cb = cb_[slot];
  vkResetCommandBuffer(cb, 0);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cb, &bi);
  VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.dstStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
  b.dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
  // UNDEFINED accepts whatever layout the last present left. The old pixels may be lost, as the
  // copy covers the whole image.
  b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = img_;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &b;
  vkCmdPipelineBarrier2(cb, &dep);
  VkBufferImageCopy r{};
  r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  r.imageExtent = {w_, h_, 1};
  vkCmdCopyBufferToImage(cb, stage_[slot], img_, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
  const VkImageLayout last = gfx_shot_record(cb, &si, what, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                             VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
  // Any shot copy leaves the image as a transfer source; with none it stays in the layout passed
  // in.
  EXPECT_EQ(last, what ? VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL : VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  vkEndCommandBuffer(cb);
  if (submit) {
    VkSubmitInfo si2{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si2.commandBufferCount = 1;
    si2.pCommandBuffers = &cb;
    vk_queue_lock();
    vk_sync_parts_flush();
    EXPECT_EQ(vkQueueSubmit(c_->gfx_queue, 1, &si2, fence), VK_SUCCESS);
    vk_queue_unlock();
  }
  counter_++;
  // For an unsubmitted present this is never_, which no submit ever signals.
  if (what & SHOT_CAPTURE) gfx_shot_finish(fence, &si, path);
  plat_rmutex_unlock(&g_pl);
  return what;
}
