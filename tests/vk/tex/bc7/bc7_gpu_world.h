// BC7 blocks decoded by the device (lavapipe in the tests) with validation on: a fixture that
// brings the device up and checks that it logged no validation error, and the decode itself.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/plat_types.h"

class Bc7GpuWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Uploads bw x bh blocks (rows of blocks, top first) into a BC7 image, blits it to an RGBA8
  // image with nearest filtering and reads that back: 4 bw x 4 bh texels, rows top first.
  static std::vector<u8> decode(const std::vector<u8> &blocks, u32 bw, u32 bh);

  bool up_ = false;
  i64 errors_before_ = 0;
};
