// QGX format number to Vulkan format, with what the texture code must do to serve it.
#include <cstring>

#include "gfx/vk/tex/tex.h"
#include "gfx/vk/tex/tex_format_rows.h"
#include "gfx/vk/tex/tex_int.h"

using namespace texfmt;

namespace {

enum : int {
  QGX_STENCIL8 = 49,
  QGX_DEPTH16 = 50,
  QGX_DEPTH24 = 51,
  QGX_DEPTH32F = 52,
  QGX_DEPTH24_STENCIL8 = 53,
  QGX_DEPTH32F_STENCIL8 = 54,
  QGX_RGBA4 = 57,
  QGX_RGB565 = 60,
};

int integer_as_float(int f) { return (f >= 81 && f <= 104) || f == 107 || f == 108; }

int serve_astc(int f, TexVkFormat *out) {
  const int srgb = f >= TEX_QGX_ASTC_SRGB_FIRST;
  const AstcRow &e = astc[f - (srgb ? TEX_QGX_ASTC_SRGB_FIRST : TEX_QGX_ASTC_FIRST)];
  out->ideal = srgb ? e.srgb : e.unorm;
  if (tex_astc_native(out->ideal)) {
    out->vk = out->ideal;
    out->note = "native ASTC";
    return 1;
  }
  out->vk = srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM;
  out->astc_bw = e.bw;
  out->astc_bh = e.bh;
  out->astc_srgb = (u8)srgb;
  out->note = "no native ASTC: decoded to RGBA8 (vk_astc compute decoder, or tex_astc with KZV_ASTC=cpu)";
  if (tex_astc_bc7()) {
    out->vk = srgb ? VK_FORMAT_BC7_SRGB_BLOCK : VK_FORMAT_BC7_UNORM_BLOCK;
    out->astc_bc7 = 1;
    out->note = "no native ASTC: decoded and encoded again as BC7 on the GPU (vk_astc, KZV_ASTC_BC7)";
  }
  return 1;
}

// The packed 16-bit formats whose exact Vulkan format is optional: a mandatory one with the
// components in another order stands in, and the view puts them back.
void packed_fallback(const Row &row, TexVkFormat *out) {
  VkFormatFeatureFlags have = 0;
  if (!tex_format_features(out->vk, &have)) return;  // no device to ask: keep the exact format
  if (out->vk != VK_FORMAT_UNDEFINED && (have & out->need) == out->need) return;
  out->vk = row.alt;
  memcpy(out->chan, row.alt_chan, sizeof out->chan);
  out->note =
      "16-bit packed format: the device lacks the exact Vulkan format, a mandatory one stands in with the "
      "components reordered by the view swizzle";
}

}  // namespace

int tex_vk_format(int f, TexVkFormat *out) {
  *out = TexVkFormat{};
  if (f < 1 || f >= TEX_QGX_FORMATS) {
    out->reason = f == 0 ? "QGX_FORMAT_NONE" : "not an QGX format";
    return 0;
  }
  out->need = TEX_NEED_COLOR;
  if (f >= TEX_QGX_ASTC_FIRST && f <= TEX_QGX_ASTC_LAST) return serve_astc(f, out);
  if (integer_as_float(f)) {
    *out = TexVkFormat{};
    out->reason = "integer storage sampled as float (UI2F/I2F): Vulkan has no such format, needs a shader-side conversion";
    return 0;
  }
  const Row &row = rows[f];
  if (row.vk == VK_FORMAT_UNDEFINED) {
    *out = TexVkFormat{};
    out->reason = "no table entry";
    return 0;
  }
  out->vk = out->ideal = row.vk;
  out->expand_rgb = (row.flags & F_RGB) ? 1 : 0;
  out->alpha_one = (row.flags & F_X) ? 1 : 0;
  out->note = row.note;
  memcpy(out->chan, row.chan, sizeof out->chan);
  switch (f) {
    case QGX_STENCIL8: out->stencil = 1; break;
    case QGX_DEPTH16:
    case QGX_DEPTH24:
    case QGX_DEPTH32F: out->depth = 1; break;
    case QGX_DEPTH24_STENCIL8:
      out->depth = out->stencil = 1;
      out->ideal = VK_FORMAT_D24_UNORM_S8_UINT;
      break;
    case QGX_DEPTH32F_STENCIL8: out->depth = out->stencil = 1; break;
    case QGX_RGBA4:
    case QGX_RGB565: packed_fallback(row, out); break;
    default: break;
  }
  if (out->depth || out->stencil) out->need = TEX_NEED_DEPTH;
  return 1;
}

int tex_vk_format_supported(const TexVkFormat *f) {
  VkFormatFeatureFlags have = 0;
  if (f->vk == VK_FORMAT_UNDEFINED || !tex_format_features(f->vk, &have)) return 0;
  return (have & f->need) == f->need;
}

VkFormat vk_srgb_twin(VkFormat f) {
  static const VkFormat pairs[][2] = {
      {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB},
      {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_SRGB},
      {VK_FORMAT_A8B8G8R8_UNORM_PACK32, VK_FORMAT_A8B8G8R8_SRGB_PACK32},
      {VK_FORMAT_R8_UNORM, VK_FORMAT_R8_SRGB},
      {VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_SRGB},
  };
  for (const auto &p : pairs) {
    if (f == p[0]) return p[1];
    if (f == p[1]) return p[0];
  }
  return VK_FORMAT_UNDEFINED;
}

int vk_format_numeric(VkFormat f) {
  switch (f) {
    case VK_FORMAT_R8_UINT:
    case VK_FORMAT_R8G8_UINT:
    case VK_FORMAT_R8G8B8A8_UINT:
    case VK_FORMAT_A2B10G10R10_UINT_PACK32:
    case VK_FORMAT_R16_UINT:
    case VK_FORMAT_R16G16_UINT:
    case VK_FORMAT_R16G16B16A16_UINT:
    case VK_FORMAT_R32_UINT:
    case VK_FORMAT_R32G32_UINT:
    case VK_FORMAT_R32G32B32A32_UINT: return 2;
    case VK_FORMAT_R8_SINT:
    case VK_FORMAT_R8G8_SINT:
    case VK_FORMAT_R8G8B8A8_SINT:
    case VK_FORMAT_A2B10G10R10_SINT_PACK32:
    case VK_FORMAT_R16_SINT:
    case VK_FORMAT_R16G16_SINT:
    case VK_FORMAT_R16G16B16A16_SINT:
    case VK_FORMAT_R32_SINT:
    case VK_FORMAT_R32G32_SINT:
    case VK_FORMAT_R32G32B32A32_SINT: return 1;
    default: return 0;
  }
}
