// The frame generator's tests and benchmark on the software driver: pictures of their own,
// the generator's passes recorded and submitted on a command buffer of the test's, and its images
// read back.
#pragma once

#include <vulkan/vulkan.h>

#include <string>
#include <vector>

#include "platform/plat_types.h"
#include "tests/present/fsr/fsr_world.h"

// Pictures as RGBA bytes, row after row.
struct FgPic {
  int w = 0, h = 0;
  std::vector<u8> px;
};

// A title picture (a.rgba, b.rgba, half.rgba); empty when it cannot be read.
FgPic fg_title_pic(const char *name);
// Peak signal-to-noise ratio of the RGB channels in dB (infinity when equal).
double fg_psnr(const FgPic &a, const FgPic &b);
float fg_half(u16 h);
u16 fg_to_half(float f);

class FgWorld : public FsrWorld {
 public:
  // One game picture through vk_fg_record with `made` asked for; returns its result, pictures in pics.
  int record(const FsrImage &src, int made, VkImage *pics, int *ow, int *oh, const int *crop = nullptr);
  // An RGBA8 image in GENERAL.
  FgPic read_rgba(VkImage img, int w, int h);
  // A one- or two-channel half-float image in GENERAL, as floats (channels per texel).
  std::vector<float> read_halves(VkImage img, int w, int h, int channels);
};
