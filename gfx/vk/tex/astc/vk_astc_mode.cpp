// The device's ASTC mode and what follows from it: whether images keep their ASTC blocks, whether
// the GPU decodes them, and whether decoded ASTC is kept as BC7.
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/tex/astc/vk_astc_int.h"
#include "gfx/vk/tex/tex.h"
#include "gfx/vk/tex/tex_int.h"

// Settles on first use how the current device treats ASTC textures and keeps the answer in astc_g
// for later callers. astc_mode_of decides the mode, building the pipelines on the way unless the
// choice is the CPU, and vk_astc_bc7 later decides re-encoding from what that build left behind.
// In both fields -1 means undecided. Readers take astc_lock shared and compare astc_g.dev with
// their own device; a decision is made under the exclusive lock, after a second check, since
// another thread may have got there first.
PlatMutex astc_lock;
AstcState astc_g;

namespace {

// What KZV_ASTC asks for, before the pipelines had their say.
struct Choice {
  int mode;      // VkAstcMode
  int needs_gpu; // the choice falls back to the CPU when the decoder cannot be built
};

Choice choose(const VkCtx *ctx) {
  const char *v = cfg_value("KZV_ASTC");
  // With the LDR feature, auto gives native and does not depend on the decoder; without it, auto
  // gives gpu, which may still drop to the CPU.
  const Choice autos{ctx->has_astc_ldr ? VK_ASTC_NATIVE : VK_ASTC_GPU, !ctx->has_astc_ldr};
  if (!strcmp(v, "auto")) return autos;
  if (!strcmp(v, "cpu")) return {VK_ASTC_CPU, 0};
  if (!strcmp(v, "gpu")) return {VK_ASTC_GPU, 1};
  if (!strcmp(v, "check")) return {VK_ASTC_CHECK, 1};
  if (!strcmp(v, "native")) {
    if (ctx->has_astc_ldr) return {VK_ASTC_NATIVE, 0};
    rt_log("vk: KZV_ASTC=native: the device lacks textureCompressionASTC_LDR; gpu");
    return {VK_ASTC_GPU, 1};
  }
  rt_log("vk: KZV_ASTC=%s is not cpu, gpu, native, check or auto: auto", v);
  return autos;
}

const char *mode_name(int m) {
  switch (m) {
    case VK_ASTC_GPU: return "gpu";
    case VK_ASTC_NATIVE: return "native";
    case VK_ASTC_CHECK: return "check";
    default: return "cpu";
  }
}

void decide_locked(VkCtx *ctx) REQUIRES(astc_lock) {
  const Choice c = choose(ctx);
  // Native builds the pipelines too: decoder_serves accepts that mode when the decoder exists, so
  // formats that vk_astc_native turns down can still be decoded on the GPU. A failed build changes
  // a gpu or check choice to cpu but leaves native as it is.
  if (c.mode != VK_ASTC_CPU) astc_pipes_build(ctx);
  astc_g.mode = c.needs_gpu && astc_g.failed ? VK_ASTC_CPU : c.mode;
  rt_log("vk: ASTC textures: %s (textureCompressionASTC_LDR %d)", mode_name(astc_g.mode), ctx->has_astc_ldr ? 1 : 0);
}

// A value whose leading integer is 0, or that has none, turns re-encoding off; unset or empty
// leaves it on.
int bc7_setting_on(void) {
  const char *s = cfg_get("KZV_ASTC_BC7");
  if (!s || !*s) return 1;
  char *end = nullptr;
  const long v = strtol(s, &end, 10);
  return end != s && v != 0;
}

int decoder_serves(void) REQUIRES_SHARED(astc_lock) {
  const int m = astc_g.mode;
  return m == VK_ASTC_GPU || m == VK_ASTC_CHECK || (m == VK_ASTC_NATIVE && astc_g.pipe);
}

void bc7_decide_locked(VkCtx *ctx) REQUIRES(astc_lock) {
  int on = decoder_serves() && bc7_setting_on() && astc_g.enc;
  if (on) {
    VkFormatFeatureFlags have = 0;
    // Both features are needed: the encoded blocks arrive by a buffer-to-image copy and are then
    // sampled.
    const VkFormatFeatureFlags need = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    on = tex_format_features(VK_FORMAT_BC7_SRGB_BLOCK, &have) && (have & need) == need;
  }
  astc_g.bc7 = on;
  (void)ctx;
  rt_log("vk: ASTC textures re-encoded as BC7: %s", on ? "yes" : "no");
}

}  // namespace

int astc_mode_of(VkCtx *ctx) {
  if (!ctx) return VK_ASTC_CPU;
  plat_mutex_lock_shared(&astc_lock);
  int m = astc_g.dev == ctx->device ? astc_g.mode : -1;
  plat_mutex_unlock_shared(&astc_lock);
  if (m >= 0) return m;
  plat_mutex_lock(&astc_lock);
  if (astc_g.dev != ctx->device) {
    // A new device: the old one's objects died with it.
    astc_g = AstcState{};
    astc_g.dev = ctx->device;
    astc_g.mode = astc_g.bc7 = -1;
  }
  if (astc_g.mode < 0) decide_locked(ctx);
  m = astc_g.mode;
  plat_mutex_unlock(&astc_lock);
  return m;
}

int vk_astc_mode(void) { return astc_mode_of(vk_ctx()); }

int vk_astc_gpu(void) {
  VkCtx *ctx = vk_ctx();
  if (!ctx) return 0;
  astc_mode_of(ctx);
  plat_mutex_lock_shared(&astc_lock);
  // The lock was free since astc_mode_of returned, so the state may belong to another device by
  // now; the answer is then no.
  const int on = astc_g.dev == ctx->device && decoder_serves();
  plat_mutex_unlock_shared(&astc_lock);
  return on;
}

int vk_astc_native(VkFormat f) {
  VkCtx *ctx = vk_ctx();
  VkFormatFeatureFlags have = 0;
  if (!ctx || astc_mode_of(ctx) != VK_ASTC_NATIVE || !tex_format_features(f, &have)) return 0;
  // One missing bit is enough to refuse the format, whatever the mode says.
  return (have & TEX_NEED_COLOR) == TEX_NEED_COLOR;
}

int vk_astc_bc7(void) {
  VkCtx *ctx = vk_ctx();
  if (!ctx) return 0;
  astc_mode_of(ctx);
  plat_mutex_lock_shared(&astc_lock);
  int on = astc_g.dev == ctx->device ? astc_g.bc7 : 0;
  plat_mutex_unlock_shared(&astc_lock);
  if (on >= 0) return on;
  plat_mutex_lock(&astc_lock);
  if (astc_g.dev == ctx->device && astc_g.bc7 < 0) bc7_decide_locked(ctx);
  on = astc_g.dev == ctx->device ? astc_g.bc7 : 0;
  plat_mutex_unlock(&astc_lock);
  return on > 0;
}

AstcView astc_test_view(void) {
  plat_mutex_lock_shared(&astc_lock);
  AstcView v{astc_g.mode, astc_g.failed, astc_g.pipe != VK_NULL_HANDLE, astc_g.enc != VK_NULL_HANDLE,
             astc_g.enc1 != VK_NULL_HANDLE, astc_g.bc7, 0, 0};
  plat_mutex_unlock_shared(&astc_lock);
  // Asked after the unlock, so that the lock inside astc_time_pool_made is not taken while
  // astc_lock is held.
  v.fixed = astc_mem_fixed_made();
  v.pool = astc_time_pool_made();
  return v;
}
