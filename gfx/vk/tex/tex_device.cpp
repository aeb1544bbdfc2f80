// What the format table asks of the device, behind a replaceable set of answers.
#include <atomic>

#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/tex/tex_int.h"
#include "gfx/vk/tex/vk_astc.h"

namespace {
std::atomic<const TexDeviceAnswers *> answers{nullptr};
}

void tex_device_answers_set(const TexDeviceAnswers *a) { answers.store(a, std::memory_order_release); }

int tex_format_features(VkFormat f, VkFormatFeatureFlags *optimal) {
  const TexDeviceAnswers *a = answers.load(std::memory_order_acquire);
  if (a && a->features) return a->features(f, optimal);
  VkCtx *ctx = vk_ctx();
  if (!ctx) return 0;
  VkFormatProperties p{};
  vkGetPhysicalDeviceFormatProperties(ctx->phys, f, &p);
  *optimal = p.optimalTilingFeatures;
  return 1;
}

int tex_astc_native(VkFormat f) {
  const TexDeviceAnswers *a = answers.load(std::memory_order_acquire);
  return a && a->astc_native ? a->astc_native(f) : vk_astc_native(f);
}

int tex_astc_bc7(void) {
  const TexDeviceAnswers *a = answers.load(std::memory_order_acquire);
  return a && a->astc_bc7 ? a->astc_bc7() : vk_astc_bc7();
}
