// The table of console vertex formats, indexed by console vertex format 0..154.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

struct VtxFmt {
  VkFormat vk;  // 0: no format
  u8 type;      // 0 float or normalised, 1 signed integer, 2 unsigned integer
};

enum : u32 {
  VTX_FORMATS = 155,
};

extern const VtxFmt vtx_formats[VTX_FORMATS];
