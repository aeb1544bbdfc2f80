// A stand-in for the present around the shot code: an image with a swapchain image's usage,
// filled with a known pattern by a copy in each "present", the copies recorded and submitted on
// a command buffer and fence of the test's own, and the same calls in the same order as the
// present makes them.
#pragma once

#include <gtest/gtest.h>
#include <vk_mem_alloc.h>

#include <string>
#include <vector>

#include "gfx/present/shot/gfx_shot.h"
#include "gfx/present/shot/gfx_shot_int.h"
#include "gfx/present/shot/gfx_shot_rec.h"
#include "gfx/vk/device/vk_device.h"

struct DecodedPng {
  int w = 0, h = 0;
  std::vector<u8> rgba;  // empty when the file did not decode
};
DecodedPng decode_png(const std::string &path);

// The pattern's bytes as they lie in memory (4 a pixel) for a format.
std::vector<u8> shot_pattern(VkFormat fmt, u32 w, u32 h);
// What an 8-bit RGBA picture of that pattern holds (alpha 255), worked out channel by channel.
std::vector<u8> shot_expected_rgba(VkFormat fmt, const std::vector<u8> &mem);

class ShotWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The stand-in swapchain image; its contents are copied in at each present.
  void make_image(VkFormat fmt, u32 w, u32 h, int hdr = 0);
  void set_contents(const std::vector<u8> &mem) { contents_ = mem; }
  // One present on frame slot (counter % 2): fence wait and reset, publish, prepare, record, submit
  // and, with a capture copy, finish with path. Unsubmitted: the copies are recorded but the
  // command buffer never reaches the queue (a fence that never signals). The SHOT_* copies made.
  int present(const char *path = nullptr, bool shot_due = false, bool submit = true);
  // Everything submitted has finished.
  void idle();
  std::string log();

  VkCtx *c_ = nullptr;
  VkFormat fmt_ = VK_FORMAT_UNDEFINED;
  u32 w_ = 0, h_ = 0;
  int hdr_ = 0;
  u64 counter_ = 0;  // the present counter

 private:
  i64 errors_ = 0;
  bool capturing_ = false;
  std::string log_;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer cb_[2] = {};
  VkFence fence_[2] = {};
  VkFence never_ = VK_NULL_HANDLE;
  VkImage img_ = VK_NULL_HANDLE;
  VmaAllocation img_alloc_ = nullptr;
  // One staging buffer per frame slot: the host refills it only after the slot's fence.
  VkBuffer stage_[2] = {};
  VmaAllocation stage_alloc_[2] = {};
  u8 *stage_ptr_[2] = {};
  std::vector<u8> contents_;
  void drop_image();
};
