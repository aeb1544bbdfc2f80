// Test hooks of the texture format table: the device answers it consults, replaceable.
#pragma once

#include <vulkan/vulkan.h>

// Null members keep the device's answer.
struct TexDeviceAnswers {
  // 1 with *optimal set when there is a device to ask, 0 without one.
  int (*features)(VkFormat f, VkFormatFeatureFlags *optimal);
  int (*astc_native)(VkFormat f);
  int (*astc_bc7)(void);
};

// Replaces the device's answers; null restores them. Not for use while other threads ask.
void tex_device_answers_set(const TexDeviceAnswers *a);
// Optimal-tiling features of f: 1 with *optimal set when there is a device to ask, else 0.
int tex_format_features(VkFormat f, VkFormatFeatureFlags *optimal);
// The ASTC answers the table uses (vk_astc_native, vk_astc_bc7 unless replaced).
int tex_astc_native(VkFormat f);
int tex_astc_bc7(void);
