// How the Vulkan code works around what the device lacks, decided once while the device comes up,
// and the sizing defaults of settings left unset.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

struct VkCtx;

// Written only during vk_init, read afterwards without locks.
struct VkCaps {
  u32 float64;        // shaderFloat64 enabled (0: the softfloat64 fallback)
  u32 sbuf_align;     // storage-buffer offsets are rounded down to this; 0 when 4 or less
  u32 sg_size;        // the subgroup size pipelines pin (default 32)
  u32 sg_pin_stages;  // stages whose pipelines require sg_size; 0 none
  u32 cs_wide;        // subgroup size of wide compute pipelines, 0 unused
  u32 gpl;            // graphics pipeline libraries are used
  u32 driver_id;      // VkDriverId
  // Kept for the log lines.
  u32 f64_supported;
  u32 gpl_lib;
  u32 gpl_fast;
};
extern VkCaps vk_caps;

// With the features about to be enabled: applies KZV_VK_NO_FLOAT64; returns float64.
u32 vk_caps_features(VkPhysicalDeviceFeatures *features);
// When both library extensions are offered: 0 makes vk_init drop them.
int vk_caps_gpl(const VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT *features,
                const VkPhysicalDeviceGraphicsPipelineLibraryPropertiesEXT *props);
// After the device and queues exist; may raise the storage-buffer alignment in ctx->props.
void vk_caps_init(VkCtx *ctx);

// Pure sizing defaults (MiB or blocks).
u64 vk_default_sparse_mib(int discrete, u64 vram_mib);
u64 vk_default_mem_limit_mib(u64 ram_mib, u64 carveout_mib);
u64 vk_default_tex_pool_blocks(int discrete, u64 vram_mib);
