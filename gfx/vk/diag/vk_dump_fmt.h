// The formats the GPU diagnostics can read back, and the decoder of their texels to floats.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

// Decoding kinds.
enum {
  FMT_UNORM, FMT_SNORM, FMT_UINT, FMT_SINT, FMT_FLOAT, FMT_RGB10A2, FMT_BGR10A2, FMT_R11G11B10F, FMT_RGB9E5,
  FMT_R5G6B5, FMT_D16, FMT_D24, FMT_D32F,
};

struct Fmt {
  VkFormat vk;
  const char *name;
  u8 bytes, nc, bits, kind, bgr;
};

// The row of a format, or null when it cannot be read.
const Fmt *fmt_of(VkFormat f);
// The row's name, or "vk<number>" written into tmp.
const char *fmt_name(VkFormat f, char tmp[16]);
// How values reach 0..1 in pictures: 1 signed, 2 integers, 3 float, 4 depth, 0 as they are.
int mode_of(const Fmt *f);
// The four floats of one texel (missing channels 0, alpha 1).
void decode(const Fmt *f, const u8 *p, float o[4]);
