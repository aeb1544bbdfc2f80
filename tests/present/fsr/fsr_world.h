// Offscreen pictures for the FSR tests and benchmark: a game picture (RGBA8, GENERAL) and a
// destination standing in for the swapchain image, on the process's device, with one command
// buffer and fence of their own.
#pragma once

#include <vulkan/vulkan.h>

#include <functional>
#include <vector>

#include "platform/plat_types.h"

typedef struct VmaAllocation_T *VmaAllocation;

struct FsrImage {
  VkImage img = VK_NULL_HANDLE;
  VmaAllocation alloc = nullptr;
  int w = 0, h = 0;
};

class FsrWorld {
 public:
  // Needs vk_init() done.
  FsrWorld();
  ~FsrWorld();
  // A picture of w x h RGBA8 pixels (row after row), left in GENERAL.
  FsrImage picture(int w, int h, const std::vector<u8> &rgba);
  // A destination of w x h RGBA8.
  FsrImage target(int w, int h);
  // Records: the destination to TRANSFER_DST and cleared to `marker`, then body(cb); then reads
  // the destination back (RGBA8 bytes).
  std::vector<u8> run(const FsrImage &dst, const std::function<void(VkCommandBuffer)> &body, u8 marker = 7);
  // Only body(cb), submitted and waited for.
  void submit(const std::function<void(VkCommandBuffer)> &body);
  // A linear blit of crop of src into (0, 0, dw, dh) of dst (in TRANSFER_DST).
  static void blit(VkCommandBuffer cb, const FsrImage &src, const int crop[4], const FsrImage &dst, int dw, int dh);
  // An R16G16B16A16_SFLOAT image of w x h in GENERAL, read back as floats.
  std::vector<float> read_half(VkImage img, int w, int h);
  void destroy(FsrImage &i);

 private:
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer cb_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
  std::vector<FsrImage> made_;
};
