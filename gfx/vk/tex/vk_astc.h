// ASTC on the device: whether images keep ASTC, and how decoded ASTC is stored.
#pragma once

#include <vulkan/vulkan.h>

// 1 when an ASTC image of this format is sampled natively.
int vk_astc_native(VkFormat f);
// 1 when decoded ASTC is encoded again as BC7 on the GPU.
int vk_astc_bc7(void);
