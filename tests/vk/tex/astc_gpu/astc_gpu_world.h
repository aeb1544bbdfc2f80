// The ASTC decoder and the BC7 and BC1 encoder modules run by hand on the software driver with
// validation on: one device and the three pipelines (one push-descriptor set layout with storage
// buffers at bindings 0, 1, 2 and a 36-byte push range) per suite, host-visible buffers that the
// test writes and reads directly, each dispatch submitted and waited for through the upload batch.
#pragma once

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <vector>

#include "platform/plat_types.h"

struct AstcPush {
  u32 in_base, out_base, width, height, bw, bh, bx, bslice, srgb;
};
static_assert(sizeof(AstcPush) == 36);

enum class Bc { BC7, BC1 };

class AstcGpuWorld : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Decodes a region of w x h texels (and slices slices) from its blocks, slice after slice, on
  // the GPU; its texels as RGBA8 words (R in the low byte), rows of w, slices of w * h. The region
  // sits at a block and texel offset inside its buffers; texels around it must stay untouched.
  static std::vector<u32> decode(const std::vector<u8> &blocks, u32 w, u32 h, u32 slices, u32 bw, u32 bh,
                                 bool srgb);
  // Encodes a region of RGBA8 words (rows of w, slices of w * h); its blocks in block order, 16
  // bytes each for BC7, 8 for BC1. Blocks around the region's must stay untouched.
  static std::vector<u8> encode(Bc bc, const std::vector<u32> &texels, u32 w, u32 h, u32 slices);
  // What the driver reads from BC blocks of a w x h image (rows of ceil(w / 4) blocks): the image
  // blitted into RGBA8. Empty when the driver cannot blit from the format.
  static std::vector<u32> driver_decode(VkFormat format, const std::vector<u8> &blocks, u32 w, u32 h);

 private:
  i64 errors_before_ = 0;
};

// The stand-in colour of a texel that a dispatch must not reach.
constexpr u32 kUntouched = 0xA5A5A5A5u;
