// The capability fallbacks: what the rest of the Vulkan code does instead of what the device
// lacks, decided once while the device comes up, and the "vk caps:" lines that record it.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_caps.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_device_int.h"

VkCaps vk_caps;

namespace {

// A setting that is set and not empty, parsed with a base prefix; def otherwise.
u64 setting_num(const char *key, u64 def, bool *given = nullptr) {
  const char *v = cfg_get(key);
  if (given) *given = v && v[0];
  if (!v || !v[0]) return def;
  return strtoull(v, nullptr, 0);
}

char depth_ok(VkPhysicalDevice phys, VkFormat f) {
  VkFormatProperties p;
  vkGetPhysicalDeviceFormatProperties(phys, f, &p);
  return (p.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) ? 'y' : 'n';
}

}  // namespace

u32 vk_caps_features(VkPhysicalDeviceFeatures *f) {
  vk_caps.f64_supported = f->shaderFloat64 != 0;
  if (setting_num("KZV_VK_NO_FLOAT64", 0) != 0) f->shaderFloat64 = VK_FALSE;
  return vk_caps.float64 = f->shaderFloat64 != 0;
}

int vk_caps_gpl(const VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT *features,
                const VkPhysicalDeviceGraphicsPipelineLibraryPropertiesEXT *props) {
  vk_caps.gpl_lib = features->graphicsPipelineLibrary != 0;
  vk_caps.gpl_fast = props->graphicsPipelineLibraryFastLinking != 0;
  vk_caps.gpl = vk_caps.gpl_lib && vk_caps.gpl_fast && cfg_bool("KZV_GPL");
  return (int)vk_caps.gpl;
}

void vk_caps_init(VkCtx *ctx) {
  VkPhysicalDeviceSubgroupProperties sg{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES};
  VkPhysicalDeviceDriverProperties drv{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
  VkPhysicalDeviceVulkan13Properties p13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_PROPERTIES};
  VkPhysicalDevicePushDescriptorPropertiesKHR push{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR};
  VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  p2.pNext = &sg;
  sg.pNext = &drv;
  drv.pNext = &p13;
  p13.pNext = &push;
  vkGetPhysicalDeviceProperties2(ctx->phys, &p2);
  VkPhysicalDeviceProvokingVertexFeaturesEXT pv{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT};
  VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  f2.pNext = &f13;
  if (ctx->has_provoking_vertex) f13.pNext = &pv;
  vkGetPhysicalDeviceFeatures2(ctx->phys, &f2);
  u32 n_ext = 0;
  vkEnumerateDeviceExtensionProperties(ctx->phys, nullptr, &n_ext, nullptr);
  std::vector<VkExtensionProperties> ext(n_ext);
  if (n_ext && vkEnumerateDeviceExtensionProperties(ctx->phys, nullptr, &n_ext, ext.data()) < 0) n_ext = 0;
  ext.resize(n_ext);
  const bool size_control = f13.subgroupSizeControl != 0;

  // Storage-buffer offsets: a larger power of two from the settings wins over the device's.
  VkDeviceSize &align = ctx->props.limits.minStorageBufferOffsetAlignment;
  const VkDeviceSize device_align = align;
  u64 want = setting_num("KZV_VK_SSBO_ALIGN", 0);
  if (want && (want & (want - 1)) == 0 && want > align) align = want;
  vk_caps.sbuf_align = align < 5 ? 0 : (u32)align;

  // Subgroup pinning.
  u64 sg_want = setting_num("KZV_VK_SUBGROUP", 32);
  vk_caps.sg_size = (u32)sg_want;
  vk_caps.sg_pin_stages = 0;
  if (size_control && cfg_bool("KZV_VK_SUBGROUP_PIN") && sg_want >= p13.minSubgroupSize) {
    u32 stages = p13.requiredSubgroupSizeStages;
    bool masked = false;
    u64 mask = setting_num("KZV_VK_SUBGROUP_PIN_STAGES", 0, &masked);
    if (masked) stages &= (u32)mask;
    vk_caps.sg_pin_stages = sg_want <= p13.maxSubgroupSize ? stages : 0;
  }

  // Wide compute.
  u64 wide = setting_num("KZV_VK_CS_SUBGROUP", ctx->props.vendorID == 0x5143 ? p13.maxSubgroupSize : 0);
  vk_caps.cs_wide = 0;
  if (wide && size_control && (p13.requiredSubgroupSizeStages & VK_SHADER_STAGE_COMPUTE_BIT) &&
      wide >= p13.minSubgroupSize && wide <= p13.maxSubgroupSize) {
    vk_caps.cs_wide = (u32)wide;
    rt_log("vk caps: compute shaders at subgroup size %u (KZV_VK_CS_SUBGROUP)", vk_caps.cs_wide);
  }

  vk_caps.driver_id = drv.driverID;
  char version[48];
  vk_driver_version_text(ctx->props.vendorID, ctx->props.driverVersion, version, sizeof version);
  const VkPhysicalDeviceProperties &p = ctx->props;
  rt_log("vk caps: %s, vendor %#06x device %#06x, driver %s \"%s\" (id %d, version %s, raw %#x), api %u.%u.%u",
         p.deviceName, p.vendorID, p.deviceID, drv.driverName, drv.driverInfo, (int)drv.driverID, version,
         p.driverVersion, VK_API_VERSION_MAJOR(p.apiVersion), VK_API_VERSION_MINOR(p.apiVersion),
         VK_API_VERSION_PATCH(p.apiVersion));
  rt_log("vk caps: subgroup size %u, stages %#x, ops %#x; size control %d (%u-%u, required stages %#x)",
         sg.subgroupSize, sg.supportedStages, sg.supportedOperations, size_control ? 1 : 0, p13.minSubgroupSize,
         p13.maxSubgroupSize, p13.requiredSubgroupSizeStages);
  rt_log("vk caps: shaderFloat64 %d (enabled %d), storage buffer offset alignment %u (device %u), uniform %llu, "
         "maxPushDescriptors %u, provoking vertex ext %d last %d",
         (int)vk_caps.f64_supported, (int)vk_caps.float64, (u32)align, (u32)device_align,
         (unsigned long long)p.limits.minUniformBufferOffsetAlignment, push.maxPushDescriptors,
         ctx->has_provoking_vertex, ctx->has_provoking_vertex ? (int)pv.provokingVertexLast : 0);
  rt_log("vk caps: ext index_type_uint8 khr %d ext %d, attachment_feedback_loop_layout %d dynamic_state %d, "
         "graphics_pipeline_library %d; depth attachment D16 %c D24S8 %c X8D24 %c D32 %c D32S8 %c",
         vk_ext_offered(ext, "VK_KHR_index_type_uint8"), vk_ext_offered(ext, "VK_EXT_index_type_uint8"),
         vk_ext_offered(ext, VK_EXT_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_EXTENSION_NAME),
         vk_ext_offered(ext, VK_EXT_ATTACHMENT_FEEDBACK_LOOP_DYNAMIC_STATE_EXTENSION_NAME),
         vk_ext_offered(ext, VK_EXT_GRAPHICS_PIPELINE_LIBRARY_EXTENSION_NAME),
         depth_ok(ctx->phys, VK_FORMAT_D16_UNORM), depth_ok(ctx->phys, VK_FORMAT_D24_UNORM_S8_UINT),
         depth_ok(ctx->phys, VK_FORMAT_X8_D24_UNORM_PACK32), depth_ok(ctx->phys, VK_FORMAT_D32_SFLOAT),
         depth_ok(ctx->phys, VK_FORMAT_D32_SFLOAT_S8_UINT));
  const bool forbidden = vk_caps.gpl_lib && vk_caps.gpl_fast && !vk_caps.gpl;
  rt_log("vk caps: gpl %s fast-link %s (graphicsPipelineLibrary %u%s)", vk_caps.gpl ? "yes" : "no",
         vk_caps.gpl_fast ? "yes" : "no", vk_caps.gpl_lib, forbidden ? ", off by KZV_GPL=0" : "");
  rt_log("vk caps: fallbacks: float64 %s, storage buffers %s %u, subgroup pin %u on stages %#x, device subgroup %u",
         vk_caps.float64 ? "native" : "softfloat64", vk_caps.sbuf_align ? "rounded down to" : "exact, alignment",
         (u32)align, vk_caps.sg_size, vk_caps.sg_pin_stages, sg.subgroupSize);
}
