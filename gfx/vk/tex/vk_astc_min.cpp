// Until the GPU decoder exists: ASTC stays ASTC where the device samples and copies it, and
// decoded ASTC is kept as RGBA8.
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/tex/tex.h"
#include "gfx/vk/tex/tex_int.h"
#include "gfx/vk/tex/vk_astc.h"

int vk_astc_native(VkFormat f) {
  VkCtx *ctx = vk_ctx();
  VkFormatFeatureFlags have = 0;
  if (!ctx || !ctx->has_astc_ldr || !tex_format_features(f, &have)) return 0;
  return (have & TEX_NEED_COLOR) == TEX_NEED_COLOR;
}

int vk_astc_bc7(void) { return 0; }
