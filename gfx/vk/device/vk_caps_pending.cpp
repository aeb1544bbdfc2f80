// Stand-in until the capability fallbacks land: nothing decided. Replaced by vk_caps*.cpp.
#include "gfx/vk/device/vk_caps.h"

VkCaps vk_caps;
u32 vk_caps_features(VkPhysicalDeviceFeatures *f) { return vk_caps.float64 = f->shaderFloat64; }
int vk_caps_gpl(const VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT *,
                const VkPhysicalDeviceGraphicsPipelineLibraryPropertiesEXT *) {
  return 0;
}
void vk_caps_init(VkCtx *) { vk_caps.sg_size = 32; }
u64 vk_default_sparse_mib(int, u64) { return 768; }
u64 vk_default_mem_limit_mib(u64, u64) { return 0; }
u64 vk_default_tex_pool_blocks(int, u64) { return 0; }
