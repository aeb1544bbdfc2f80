// Sampler parameters in Vulkan terms.
#include <cmath>
#include <cstring>

#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/vk/tex/slots/samp_int.h"

namespace {

// Game codes of wrap modes.
enum : u8 {
  W_CLAMP = 0,
  W_REPEAT = 1,
  W_MIRROR_CLAMP = 2,
  W_MIRROR_CLAMP_TO_EDGE = 3,
  W_MIRROR_CLAMP_TO_BORDER = 4,
  W_CLAMP_TO_BORDER = 5,
  W_MIRRORED_REPEAT = 6,
  W_CLAMP_TO_EDGE = 7,
};

// Codes without an exact Vulkan counterpart on this device get the nearest mode; unknown codes
// repeat.
VkSamplerAddressMode wrap(u8 w, const SampFeatures *f) {
  switch (w) {
    case W_CLAMP:
    case W_CLAMP_TO_EDGE:
      return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case W_MIRROR_CLAMP:
    case W_MIRROR_CLAMP_TO_EDGE:
      // Mirrored repeat gives the same result for coordinates from -1 to 1; beyond that it goes on
      // repeating where the edge texel should hold.
      return f->mirror_clamp_edge ? VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE
                                  : VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    // Vulkan has no mirrored mode with a border, so the mirroring is lost: coordinate -0.25 yields
    // the border, not the texel at 0.25.
    case W_MIRROR_CLAMP_TO_BORDER:
    case W_CLAMP_TO_BORDER:
      return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    case W_MIRRORED_REPEAT:
      return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    default:
      return VK_SAMPLER_ADDRESS_MODE_REPEAT;
  }
}

// The game's floats reach the driver: a NaN would make the limits of the create info invalid
// (maxLod below minLod compares false both ways), so it counts as 0.
float num(float v) { return std::isnan(v) ? 0.0f : v; }

bool same4(const float *c, float r, float g, float b, float a) { return c[0] == r && c[1] == g && c[2] == b && c[3] == a; }

void border_colour(const samp_par *p, const SampFeatures *f, SampCi *out) {
  const bool ints = p->border_kind == QGX_BORDER_INT || p->border_kind == QGX_BORDER_UINT;
  float c[4];
  // The float copy serves the comparisons with the fixed colours; rounding a large integer cannot
  // turn it into 0 or 1.
  for (int i = 0; i < 4; i++)
    c[i] = p->border_kind == QGX_BORDER_INT ? (float)p->border.i[i]
           : p->border_kind == QGX_BORDER_UINT ? (float)p->border.u[i]
                                                : num(p->border.f[i]);
  VkSamplerCreateInfo &ci = out->ci;
  if (same4(c, 0, 0, 0, 0)) {
    ci.borderColor = ints ? VK_BORDER_COLOR_INT_TRANSPARENT_BLACK : VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  } else if (same4(c, 0, 0, 0, 1)) {
    ci.borderColor = ints ? VK_BORDER_COLOR_INT_OPAQUE_BLACK : VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
  } else if (same4(c, 1, 1, 1, 1)) {
    ci.borderColor = ints ? VK_BORDER_COLOR_INT_OPAQUE_WHITE : VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
  } else if (f->border_no_format) {
    ci.borderColor = ints ? VK_BORDER_COLOR_INT_CUSTOM_EXT : VK_BORDER_COLOR_FLOAT_CUSTOM_EXT;
    out->border = VkSamplerCustomBorderColorCreateInfoEXT{VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT};
    for (int i = 0; i < 4; i++) {
      // Integers are taken from the parameters, not from c, because a float holds them exactly
      // only up to 2^24.
      if (ints) out->border.customBorderColor.int32[i] = p->border.i[i];
      else out->border.customBorderColor.float32[i] = c[i];
    }
    out->has_border = 1;
  } else {
    // Without custom colours any other border becomes transparent black, so (0.5, 0.5, 0.5, 1)
    // loses its alpha too.
    ci.borderColor = ints ? VK_BORDER_COLOR_INT_TRANSPARENT_BLACK : VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  }
}

}  // namespace

// The links point into this very object, so a copy still refers to the original's structures until
// chain() runs on it. Starting from null makes repeated calls harmless.
void SampCi::chain() {
  const void *next = nullptr;
  if (has_reduction) {
    reduction.pNext = next;
    next = &reduction;
  }
  if (has_border) {
    border.pNext = next;
    next = &border;
  }
  ci.pNext = next;
}

void samp_translate(const samp_par *p, const SampFeatures *f, int aniso_setting, SampCi *out) {
  *out = SampCi{};
  VkSamplerCreateInfo &ci = out->ci;
  ci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  ci.magFilter = p->magf == 1 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  // minf 0 and 1 use no mipmaps; 2 to 5 do. Of these, 3 and 5 filter linearly within a level, and
  // 4 and 5 blend between levels.
  ci.minFilter = (p->minf == 1 || p->minf == 3 || p->minf == 5) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  ci.mipmapMode = (p->minf == 4 || p->minf == 5) ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  ci.addressModeU = wrap(p->ws, f);
  ci.addressModeV = wrap(p->wt, f);
  ci.addressModeW = wrap(p->wr, f);

  const float lo = num(p->lod_min), hi = num(p->lod_max);
  ci.minLod = lo;
  // Vulkan cannot switch mipmapping off, so an unmipmapped filter gets a narrow range: with lo 0
  // it is 0 to 0.25, which nearest mipmap mode rounds to level 0 while minification can still be
  // told from magnification. For mipmapped filters the outer fmax keeps maxLod from falling below
  // minLod: lo 3 and hi 1 give 3.
  ci.maxLod = p->minf >= 2 ? std::fmax(lo, std::fmin(hi, 1000.0f)) : std::fmax(lo, lo + 0.25f);
  ci.mipLodBias = std::fmin(std::fmax(num(p->lod_bias), -f->max_lod_bias), f->max_lod_bias);

  float a = num(p->aniso);
  // The setting only raises the game's value, and only for mipmapped filters that are linear
  // within a level: game 4 with setting 16 gives 16, with setting 0 it stays 4.
  if (p->minf == 3 || p->minf == 5) a = std::fmax(a, (float)aniso_setting);
  if (a > 1.0f) {
    ci.anisotropyEnable = VK_TRUE;
    ci.maxAnisotropy = std::fmin(a, f->max_anisotropy);
  }

  if (p->cmp_mode) {
    ci.compareEnable = VK_TRUE;
    // Codes 1 to 7 sit one above Vulkan's values, so 4 becomes 3, less or equal; anything else
    // always passes.
    ci.compareOp = p->cmp_func >= 1 && p->cmp_func <= 7 ? (VkCompareOp)(p->cmp_func - 1) : VK_COMPARE_OP_ALWAYS;
  }

  if (ci.addressModeU == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER ||
      ci.addressModeV == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER ||
      ci.addressModeW == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER)
    border_colour(p, f, out);

  // Vulkan does not allow a min or max reduction together with depth comparison, so comparison
  // wins.
  if (!p->cmp_mode && (p->reduction == 1 || p->reduction == 2) && f->minmax) {
    out->reduction = VkSamplerReductionModeCreateInfo{VK_STRUCTURE_TYPE_SAMPLER_REDUCTION_MODE_CREATE_INFO};
    out->reduction.reductionMode =
        p->reduction == 1 ? VK_SAMPLER_REDUCTION_MODE_MIN : VK_SAMPLER_REDUCTION_MODE_MAX;
    out->has_reduction = 1;
  }
  out->chain();
}

void samp_point_twin(const samp_par *p, samp_par *out) {
  *out = *p;
  out->magf = 0;
  // Staying on the same side of 2 keeps the LOD range that samp_translate picks: 1 becomes 0, 5
  // becomes 2. Neither result lets the anisotropy setting apply.
  out->minf = p->minf <= 1 ? 0 : 2;  // nearest, or nearest-mipmap-nearest for every mipmapped filter
  out->aniso = 1.0f;
}
