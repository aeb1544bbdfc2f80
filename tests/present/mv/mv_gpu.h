// Small device helpers shared by the motion-vector and DLSS tests on the software driver:
// host-visible buffers, whole-image barriers, one-time command buffers, a filled depth image and
// the half-float decode of read-back pixels.
#pragma once

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

typedef struct VmaAllocation_T *VmaAllocation;
struct VkCtx;
class FsrWorld;
struct FsrImage;
struct CamBlock;

namespace mvgpu {

// A mapped host-visible buffer on the process's device.
struct Buf {
  VkBuffer b = VK_NULL_HANDLE;
  VmaAllocation a = nullptr;
  void *map = nullptr;
};
// n bytes for `usage` (a failure to make it is a test failure).
Buf host(u64 n, VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT);
// Destroys b (if made) and clears it.
void drop(Buf &b);

// A barrier over the whole single-level image, all writes before all reads and writes after.
void barrier(VkCommandBuffer cb, VkImage img, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to);

// One-time work on the graphics queue: cb is begun on construction; run() submits it, waits for
// the queue and frees the pool.
struct Once {
  VkCtx *c;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  explicit Once(VkCtx *ctx);
  void run();
};

// A D32_SFLOAT depth image of w x h (sampled, transfer destination and depth attachment) holding
// depth_of(x, y) at every pixel, left in the general layout; VK_NULL_HANDLE if it was not made.
VkImage depth_image(FsrWorld &w, u32 width, u32 height, float (*depth_of)(u32 x, u32 y), VmaAllocation *a);

// An IEEE half-precision value as a float.
float half_to_float(u16 h);

// A fixture on the software driver with validation on: the device, a world for one-time work, the
// captures armed with seams that resolve every address and take no snapshots, and a depth image;
// at the end no validation error may have been reported.
class DepthTest : public ::testing::Test {
 protected:
  // Called first from SetUp (under ASSERT_NO_FATAL_FAILURE): depth is width x height with
  // depth_of(x, y) at every pixel, in the general layout.
  void up(u32 width, u32 height, float (*depth_of)(u32 x, u32 y));
  void TearDown() override;
  // Frame f drawn over the depth image with camera block b: the camera taken, the picture before
  // the HUD (pic, RGBA8 in the general layout, of the depth's size) copied, the frame turned over.
  void frame(const CamBlock &b, u64 f, const FsrImage &pic);
  u32 width_ = 0, height_ = 0;
  VkImage depth = VK_NULL_HANDLE;
  VmaAllocation depth_a = nullptr;
  FsrWorld *w = nullptr;
  i64 errors_before = 0;
};

}  // namespace mvgpu
