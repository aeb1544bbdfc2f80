// Offscreen Vulkan work for the presentation passes' tests: the device with validation, images
// filled from and read back into host memory, one command buffer recorded and waited for.
#pragma once

#include <vulkan/vulkan.h>

#include <vector>

#include "platform/plat_types.h"

typedef struct VmaAllocation_T *VmaAllocation;
struct VkCtx;

struct RigImage {
  VkImage image = VK_NULL_HANDLE;
  VmaAllocation alloc = nullptr;
  VkImageView view = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
  u32 w = 0, h = 0;
};

class OffscreenRig {
 public:
  // Brings the device up with KZV_VK_VALIDATION=1; false when it cannot.
  bool up();
  // Destroys what the rig made and the device; the validation errors seen since up().
  i64 down();
  VkCtx *ctx() const { return c_; }

  // An image in GENERAL layout holding bytes (tightly packed rows), with a view.
  RigImage image(VkFormat fmt, u32 w, u32 h, VkImageUsageFlags usage, const void *bytes, u32 texel_bytes);
  // The bytes of an image in the given layout (left in that layout).
  std::vector<u8> read(VkImage image, VkImageLayout layout, u32 w, u32 h, u32 texel_bytes);

  // A command buffer in the recording state; submit() ends it, submits and waits.
  VkCommandBuffer begin();
  void submit(VkCommandBuffer cb);

 private:
  VkCtx *c_ = nullptr;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  std::vector<RigImage> images_;
  i64 errors_before_ = 0;
};

// A float of IEEE half bits.
float half_to_float(u16 h);
