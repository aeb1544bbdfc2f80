// The registry's one initialisation: device limits and features, which states are dynamic, the
// shared dynamic-state list, the extension entry points, the pipeline cache and the key file.
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_caps.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/reg/pipe_int.h"
#include "gfx/vk/pipe/reg/reg_int.h"

namespace {

// Fills g_pipe from the device's limits, its features and the settings, so that key building and
// recording can read plain flags. ensure_init runs the steps under the registry's lock, and their
// order matters: the features and entry points decide the dyn_ flags, the flags decide the
// dynamic-state list, and the layout settings are copied from the finished values. The ready flag
// is raised last, because readers that see it set use g_pipe without locking. Shutdown clears it,
// and the next ensure_init goes through all the steps again.
template <class F>
F proc(VkDevice d, const char *name) {
  // Null when the device does not offer the command; the dyn_ flags are derived from that.
  return reinterpret_cast<F>(vkGetDeviceProcAddr(d, name));
}

// An unset key matches nothing, and the comparison is exact, case included.
int setting_is(const char *key, const char *value) {
  const char *v = cfg_get(key);
  return v && strcmp(v, value) == 0;
}

// Steps 1 and 2: limits, settings and libraries.
void init_limits(PipeGlobals &P, const VkCtx *ctx) REQUIRES(g_pipe.lock) {
  VkPhysicalDevicePushDescriptorPropertiesKHR push{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR};
  // Chaining push here lets one query return both the general limits and the push descriptor
  // limit.
  VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &push};
  vkGetPhysicalDeviceProperties2(ctx->phys, &p2);
  const VkPhysicalDeviceLimits &lim = p2.properties.limits;
  P.device = ctx->device;
  P.max_push = push.maxPushDescriptors;
  P.max_dyn_ubo = lim.maxDescriptorSetUniformBuffersDynamic;
  P.smem_limit = lim.maxComputeSharedMemorySize;
  const char *shared = cfg_get("KZV_VK_SHARED_LIMIT");
  // An unset setting, or one that does not start with a number, gives 0 and leaves the device's
  // limit in place.
  const unsigned long long want = shared ? strtoull(shared, nullptr, 10) : 0;
  // The setting can only lower the limit: on a device with 32768 bytes, 16384 is taken and 65536
  // is ignored. Being below a 32-bit limit, the value also survives the cast to u32.
  if (want && want < lim.maxComputeSharedMemorySize) {
    P.smem_limit = (u32)want;
    rt_log("vk_pipeline: workgroup memory limited to %u bytes (KZV_VK_SHARED_LIMIT; the device has %u)", P.smem_limit,
           lim.maxComputeSharedMemorySize);
  }
  const char *dc = cfg_get("KZV_DRAW_CACHE");
  P.draw_cache = dc && atoi(dc) != 0;
  if (P.draw_cache)
    rt_log("vk_pipeline: draw cache on (KZV_DRAW_CACHE): sets kept across frames, up to %u dynamic uniform buffers "
           "a layout",
           P.max_dyn_ubo);

  // Stage-independent layouts are used exactly when the pipeline library is, so the two flags move
  // together.
  P.gpl = P.indep = vk_caps.gpl ? 1 : 0;
  if (P.gpl)
    rt_log("vk_pipeline: graphics pipeline library on: a draw whose pipeline is building gets a fast-linked one, the "
           "optimised build replaces it when done");
  else
    rt_log("vk_pipeline: graphics pipeline library off: draws wait for or skip pipelines that are building");
  // Only the value fs moves the pushed set to the fragment stage (4); anything else leaves it with
  // the vertex stage (0).
  P.push_stage = setting_is("KZV_PUSH_STAGE", "fs") ? 4 : 0;
  P.vs_outs_all = setting_is("KZV_VS_OUTS", "all");
  if (P.indep)
    rt_log("vk_pipeline: stage-independent layouts: vertex set 0, fragment set 1, %s set pushed; vertex outputs: %s",
           P.push_stage == 4 ? "fragment" : "vertex",
           P.vs_outs_all ? "all 32 locations" : "union of paired fragment inputs");
}

// Steps 3 to 6: features, descriptor entry points and the dynamic states.
void init_features(PipeGlobals &P, const VkCtx *ctx) REQUIRES(g_pipe.lock) {
  // These structures start zeroed, so one that is left out of the query reads as having no
  // features.
  VkPhysicalDeviceExtendedDynamicState3FeaturesEXT e3{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT};
  VkPhysicalDeviceProvokingVertexFeaturesEXT pv{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT};
  VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &f13};
  // tail points at the last pNext of the chain, so each optional structure is appended only if its
  // extension is there. With both, the chain is f2, f13, pv, e3; without provoking vertex it is
  // f2, f13, e3.
  void **tail = &f13.pNext;
  if (ctx->has_provoking_vertex) {
    *tail = &pv;
    tail = &pv.pNext;
  }
  if (ctx->has_eds3) *tail = &e3;
  vkGetPhysicalDeviceFeatures2(ctx->phys, &f2);

  P.pv_last = ctx->has_provoking_vertex && pv.provokingVertexLast;
  if (!P.pv_last) rt_log("vk_pipeline: provokingVertexLast unavailable: flat outputs come from the first vertex (QGX: last)");
  P.sg32_stages = 0;
  if (f13.subgroupSizeControl) {
    // The properties are read for the log line only; the stage mask comes from vk_caps.
    VkPhysicalDeviceVulkan13Properties p13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_PROPERTIES};
    VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &p13};
    vkGetPhysicalDeviceProperties2(ctx->phys, &p2);
    P.sg32_stages = vk_caps.sg_pin_stages;
    rt_log("vk_pipeline: subgroup size %u-%u, requiredSubgroupSizeStages %#x, pinning %u on %#x", p13.minSubgroupSize,
           p13.maxSubgroupSize, p13.requiredSubgroupSizeStages, vk_caps.sg_size, P.sg32_stages);
  }
  // These must be set before the entry points below are chosen, since the depth clamp choice reads
  // f_depth_clamp.
  P.f_logic_op = f2.features.logicOp != 0;
  P.f_depth_clamp = f2.features.depthClamp != 0;
  P.f_fill_non_solid = f2.features.fillModeNonSolid != 0;
  P.f_dual_src = f2.features.dualSrcBlend != 0;

  const VkDevice d = ctx->device;
  P.push = proc<PFN_vkCmdPushDescriptorSetKHR>(d, "vkCmdPushDescriptorSetKHR");
  // Cleared first because initialisation can run again after a shutdown, and entry points fetched
  // from one device must not be used with another.
  P.tpl = 0;
  P.tpl_create = nullptr;
  P.tpl_destroy = nullptr;
  P.tpl_update = nullptr;
  P.tpl_push = nullptr;
  if (!cfg_bool("KZV_DESC_TEMPLATE")) {
    rt_log("vk_pipeline: descriptor update templates off (KZV_DESC_TEMPLATE=0)");
  } else {
    // The names without a suffix are core from Vulkan 1.1; on an older device the pointers stay
    // null and the write structs are used.
    if (ctx->props.apiVersion >= VK_API_VERSION_1_1) {
      P.tpl_create = proc<PFN_vkCreateDescriptorUpdateTemplate>(d, "vkCreateDescriptorUpdateTemplate");
      P.tpl_destroy = proc<PFN_vkDestroyDescriptorUpdateTemplate>(d, "vkDestroyDescriptorUpdateTemplate");
      P.tpl_update = proc<PFN_vkUpdateDescriptorSetWithTemplate>(d, "vkUpdateDescriptorSetWithTemplate");
    }
    // Templates are used only if they can be created, destroyed and applied. Pushing with one is a
    // separate command: if it alone is missing, tpl stays 1 and only push sets go back to write
    // structs.
    if (P.tpl_create && P.tpl_destroy && P.tpl_update) {
      P.tpl = 1;
      P.tpl_push = proc<PFN_vkCmdPushDescriptorSetWithTemplateKHR>(d, "vkCmdPushDescriptorSetWithTemplateKHR");
      if (!P.tpl_push)
        rt_log("vk_pipeline: vkCmdPushDescriptorSetWithTemplateKHR missing: push sets are written with write structs");
    } else {
      // Drops a partly resolved group, so that a non-null pointer here implies tpl is 1.
      P.tpl_create = nullptr;
      P.tpl_destroy = nullptr;
      P.tpl_update = nullptr;
      rt_log("vk_pipeline: descriptor update templates unavailable: sets are written with write structs");
    }
  }

  P.set_vi = ctx->has_vertex_input_dynamic_state ? proc<PFN_vkCmdSetVertexInputEXT>(d, "vkCmdSetVertexInputEXT")
                                                 : nullptr;
  const char *why = nullptr;
  // A setting of 0 turns it off, any other non-empty value turns it on past the vendor check, and
  // an unset or empty one leaves the choice to that check. Without the entry point the answer is 0
  // whatever the setting, and no reason is given.
  P.dyn_vi = reg_dyn_vertex(cfg_get("KZV_VK_DYN_VERTEX"), P.set_vi != nullptr, ctx->props.vendorID,
                            ctx->props.apiVersion, &why);
  if (why) rt_log("vk_pipeline: dynamic vertex input off (%s)", why);
  // Keeps pointer and flag in step: set_vi is non-null exactly when dyn_vi is set.
  if (!P.dyn_vi) P.set_vi = nullptr;

  const int e = ctx->has_eds3;
  // Making clamp dynamic takes the extension's feature bit and the base depthClamp feature;
  // without the latter, clamp could not be switched on at all.
  P.set_clamp = e && e3.extendedDynamicState3DepthClampEnable && P.f_depth_clamp
                    ? proc<PFN_vkCmdSetDepthClampEnableEXT>(d, "vkCmdSetDepthClampEnableEXT")
                    : nullptr;
  P.set_poly = e && e3.extendedDynamicState3PolygonMode ? proc<PFN_vkCmdSetPolygonModeEXT>(d, "vkCmdSetPolygonModeEXT")
                                                         : nullptr;
  P.set_blend_en = e && e3.extendedDynamicState3ColorBlendEnable
                       ? proc<PFN_vkCmdSetColorBlendEnableEXT>(d, "vkCmdSetColorBlendEnableEXT")
                       : nullptr;
  P.set_blend_eq = e && e3.extendedDynamicState3ColorBlendEquation
                       ? proc<PFN_vkCmdSetColorBlendEquationEXT>(d, "vkCmdSetColorBlendEquationEXT")
                       : nullptr;
  P.set_wmask = e && e3.extendedDynamicState3ColorWriteMask
                    ? proc<PFN_vkCmdSetColorWriteMaskEXT>(d, "vkCmdSetColorWriteMaskEXT")
                    : nullptr;
  P.set_a2c = e && e3.extendedDynamicState3AlphaToCoverageEnable
                  ? proc<PFN_vkCmdSetAlphaToCoverageEnableEXT>(d, "vkCmdSetAlphaToCoverageEnableEXT")
                  : nullptr;
  // The flags follow the pointers rather than the feature bits, so a state whose command did not
  // resolve goes into the key instead of being called through null.
  P.dyn_clamp = P.set_clamp != nullptr;
  P.dyn_poly = P.set_poly != nullptr;
  P.dyn_blend_en = P.set_blend_en != nullptr;
  P.dyn_blend_eq = P.set_blend_eq != nullptr;
  P.dyn_wmask = P.set_wmask != nullptr;
  P.dyn_a2c = P.set_a2c != nullptr;
}

// Step 7: the list every graphics pipeline shares.
void init_dyn_list(PipeGlobals &P) REQUIRES(g_pipe.lock) {
  static const VkDynamicState always[] = {
      VK_DYNAMIC_STATE_VIEWPORT_WITH_COUNT,    VK_DYNAMIC_STATE_SCISSOR_WITH_COUNT,
      VK_DYNAMIC_STATE_DEPTH_BIAS,             VK_DYNAMIC_STATE_BLEND_CONSTANTS,
      VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,   VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
      VK_DYNAMIC_STATE_STENCIL_REFERENCE,      VK_DYNAMIC_STATE_CULL_MODE,
      VK_DYNAMIC_STATE_FRONT_FACE,             VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY,
      VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE,      VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE,
      VK_DYNAMIC_STATE_DEPTH_COMPARE_OP,       VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE,
      VK_DYNAMIC_STATE_STENCIL_OP,             VK_DYNAMIC_STATE_DEPTH_BIAS_ENABLE,
      VK_DYNAMIC_STATE_RASTERIZER_DISCARD_ENABLE, VK_DYNAMIC_STATE_PRIMITIVE_RESTART_ENABLE,
  };
  u32 n = 0;
  for (VkDynamicState s : always) P.dyn[n++] = s;
  // Dynamic vertex input covers the strides too. Without it only the strides are dynamic, and
  // formats, offsets and rates belong to the key.
  P.dyn[n++] = P.dyn_vi ? VK_DYNAMIC_STATE_VERTEX_INPUT_EXT : VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE;
  // A state listed here must be recorded by vk_pipeline_set_dynamic and left out of the key by
  // gkey_fill; all three places test the same flag.
  const struct {
    int on;
    VkDynamicState s;
  } extra[] = {
      {P.dyn_clamp, VK_DYNAMIC_STATE_DEPTH_CLAMP_ENABLE_EXT},
      {P.dyn_poly, VK_DYNAMIC_STATE_POLYGON_MODE_EXT},
      {P.dyn_blend_en, VK_DYNAMIC_STATE_COLOR_BLEND_ENABLE_EXT},
      {P.dyn_blend_eq, VK_DYNAMIC_STATE_COLOR_BLEND_EQUATION_EXT},
      {P.dyn_wmask, VK_DYNAMIC_STATE_COLOR_WRITE_MASK_EXT},
      {P.dyn_a2c, VK_DYNAMIC_STATE_ALPHA_TO_COVERAGE_ENABLE_EXT},
  };
  for (const auto &x : extra)
    if (x.on) P.dyn[n++] = x.s;
  // Between 19 and 25: 18 fixed states, one for vertex input and up to six extras. P.dyn must have
  // room for them.
  P.n_dyn = n;
}

// The layouts read the same settings and limits as the registry.
void init_layout_cfg(const PipeGlobals &P) {
  LayoutCfg c{};
  c.draw_cache = P.draw_cache;
  c.push_fs = P.push_stage == 4;
  c.templates = P.tpl;
  // Push templates need the general template commands as well as the push command.
  c.push_templates = P.tpl && P.tpl_push != nullptr;
  c.pairs = P.indep;
  c.push_limit = P.max_push;
  c.dyn_limit = P.max_dyn_ubo;
  layout_cfg = c;
}

}  // namespace

// The acquire load is the fast path and pairs with the exchange at the end, so a caller that sees
// ready also sees all the fields written before it.
int ensure_init(void) {
  if (g_pipe.ready.load(std::memory_order_acquire)) return 1;
  if (!vk_init()) return 0;
  PipeGlobals &P = g_pipe;
  plat_mutex_lock(&g_pipe.lock);
  // Another thread may have finished the work while this one waited for the lock.
  if (P.ready.load(std::memory_order_acquire)) {
    plat_mutex_unlock(&g_pipe.lock);
    return 1;
  }
  const VkCtx *ctx = vk_ctx();
  init_limits(P, ctx);
  init_features(P, ctx);
  init_dyn_list(P);
  init_layout_cfg(P);
  P.cache = VK_NULL_HANDLE;
  // The log line below reads an empty path as a cache kept in memory only.
  P.cache_path[0] = 0;
  pipe_cache_open();
  rt_log("vk_pipeline: max push descriptors %u; dynamic vertex input %d, depth clamp %d, polygon mode %d, blend enable "
         "%d, blend equation %d, write mask %d, alpha to coverage %d; cache %s",
         P.max_push, P.dyn_vi, P.dyn_clamp, P.dyn_poly, P.dyn_blend_en, P.dyn_blend_eq, P.dyn_wmask, P.dyn_a2c,
         P.cache_path[0] ? P.cache_path : "<memory only>");
  keys_open();
  // The pipelines, layouts and cache are the device's: they go before it does, and the next device
  // starts the registry again.
  vk_device_on_end(vk_pipeline_shutdown);
  // Must follow every write above: from here on other threads skip the lock.
  P.ready.exchange(1, std::memory_order_acq_rel);
  plat_mutex_unlock(&g_pipe.lock);
  // Reached only by the thread that did the initialisation, after the lock is released.
  prebuild_start();
  return 1;
}
