// Console texture formats in Vulkan terms: which Vulkan format an image of a QGX format uses and
// what the texture code must do so that it behaves like the console format.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

// Every field is zero unless the format needs it.
struct TexVkFormat {
  VkFormat vk;                // the format the image is created with
  VkFormat ideal;             // the exact equivalent; differs from vk when a substitute is used
  VkFormatFeatureFlags need;  // optimal-tiling features the image needs
  u8 expand_rgb;              // three console components, four in the image
  u8 alpha_one;               // no console alpha: the view swizzle makes alpha read as one
  u8 chan[4];                 // view reordering in QGX swizzle codes (0 zero, 1 one, 2 R .. 5 A)
  u8 astc_bw, astc_bh;        // ASTC block size when ASTC is decoded before the GPU samples it
  u8 astc_srgb;               // decoded ASTC of an sRGB format
  u8 astc_bc7;                // decoded ASTC is encoded again: 1 BC7, 2 BC1
  u8 depth, stencil;          // the format has a depth or a stencil aspect
  const char *note;           // how the format is served (diagnostics)
  const char *reason;         // why the format is refused (only when refused)
};

// Sampled image, transfer source and destination; depth-stencil formats add the attachment.
enum : u32 {
  TEX_NEED_COLOR = 0xC001,
  TEX_NEED_DEPTH = 0xC201,
};

// 1 with the record filled when the format can be served; 0 with only reason set when refused.
int tex_vk_format(int qgx_format, TexVkFormat *out);
// 1 when a device exists and its optimal-tiling features of f->vk include all of f->need.
int tex_vk_format_supported(const TexVkFormat *f);
// The other member of an UNORM/SRGB pair, VK_FORMAT_UNDEFINED for a format without one.
VkFormat vk_srgb_twin(VkFormat f);
// 2 for unsigned-integer formats, 1 for signed-integer formats, 0 for the rest.
int vk_format_numeric(VkFormat f);
