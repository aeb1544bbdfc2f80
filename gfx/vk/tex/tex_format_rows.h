// The static table of QGX texture formats, indexed by QGX format number.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

// A namespace of its own: other parts of the program have types named Row.
namespace texfmt {

enum : u8 {
  F_RGB = 1,  // three console components, expanded to four on upload
  F_X = 2,    // no console alpha: alpha reads as one
};

struct Row {
  VkFormat vk;  // 0: no entry
  u8 flags;
  const char *note;
  u8 chan[4];
  VkFormat alt;  // a mandatory format standing in when the device lacks vk
  u8 alt_chan[4];
};

struct AstcRow {
  u8 bw, bh;
  VkFormat unorm, srgb;
};

enum : int {
  TEX_QGX_FORMATS = 157,
  TEX_QGX_ASTC_FIRST = 121,       // RGBA_ASTC_4x4
  TEX_QGX_ASTC_SRGB_FIRST = 135,  // RGBA_ASTC_4x4_SRGB
  TEX_QGX_ASTC_LAST = 148,
  TEX_ASTC_SIZES = 14,
};

extern const Row rows[TEX_QGX_FORMATS];
extern const AstcRow astc[TEX_ASTC_SIZES];

}  // namespace texfmt
