// Presented pixels as 8-bit RGBA: swapchain formats differ in channel order and depth, and an
// HDR10 swapchain holds PQ-encoded light that must be brought back to sRGB.
#include <cstring>

#include "gfx/present/gfx_hdr_pick.h"
#include "gfx/present/shot/gfx_shot_int.h"

bool shot_fmt_10bit(VkFormat f) {
  return f == VK_FORMAT_A2B10G10R10_UNORM_PACK32 || f == VK_FORMAT_A2R10G10B10_UNORM_PACK32;
}

bool shot_fmt_bgra8(VkFormat f) { return f == VK_FORMAT_B8G8R8A8_UNORM || f == VK_FORMAT_B8G8R8A8_SRGB; }

VkFormat shot_thumb_format(VkFormat sc_fmt, int hdr) {
  // The blit converts, so a 10-bit swapchain still gives 8-bit thumbnails.
  return hdr || shot_fmt_10bit(sc_fmt) ? VK_FORMAT_R8G8B8A8_UNORM : sc_fmt;
}

static inline u8 unorm10_to8(u32 v) { return (u8)((v * 255 + 511) / 1023); }

void shot_unpack_10bit(u32 *px, size_t n, int a2r) {
  const int r_shift = a2r ? 20 : 0, b_shift = a2r ? 0 : 20;
  for (size_t i = 0; i < n; i++) {
    const u32 v = px[i];
    const u32 out = (u32)unorm10_to8((v >> r_shift) & 1023) | (u32)unorm10_to8((v >> 10) & 1023) << 8 |
                    (u32)unorm10_to8((v >> b_shift) & 1023) << 16 | 0xFF000000u;
    // Little-endian words: the bytes land as R, G, B, A.
    memcpy(&px[i], &out, 4);
  }
}

void shot_to_rgba8(const u8 *in, u8 *out, size_t n, VkFormat fmt, int hdr) {
  if (hdr) {
    gfx_hdr_to_srgb8(reinterpret_cast<const u32 *>(in), out, n, fmt == VK_FORMAT_A2R10G10B10_UNORM_PACK32);
    return;
  }
  if (shot_fmt_10bit(fmt)) {
    if (out != in) memcpy(out, in, n * 4);
    shot_unpack_10bit(reinterpret_cast<u32 *>(out), n, fmt == VK_FORMAT_A2R10G10B10_UNORM_PACK32);
    return;
  }
  const bool swap = shot_fmt_bgra8(fmt);
  for (size_t i = 0; i < n; i++) {
    const u8 b0 = in[4 * i], b2 = in[4 * i + 2];
    out[4 * i] = swap ? b2 : b0;
    out[4 * i + 1] = in[4 * i + 1];
    out[4 * i + 2] = swap ? b0 : b2;
    out[4 * i + 3] = 255;
  }
}
