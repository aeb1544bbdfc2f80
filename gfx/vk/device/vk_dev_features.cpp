// The device's extensions and features: the required ones, each optional extension the device
// offers (with its feature structure linked so that every reported feature is enabled), the
// fallbacks decided on the way, and the required features checked.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_caps.h"
#include "gfx/vk/device/vk_device_int.h"
#include "gfx/vk/device/vk_hooks.h"

namespace {

// Extensions whose structures a validation layer older than Vulkan 1.4 does not know: it rejects
// the device creation that names them, so a validated run does without them.
constexpr const char *kTooNewForOldLayer[2] = {VK_EXT_DYNAMIC_RENDERING_UNUSED_ATTACHMENTS_EXTENSION_NAME,
                                               VK_KHR_DYNAMIC_RENDERING_LOCAL_READ_EXTENSION_NAME};

// Grows two things in step: the extension names in st->ext and the pNext chain of feature
// structures. tail points at the last pNext of the chain, so linking is a plain append, and the
// structures must stay where they are because the chain holds their addresses.
struct Builder {
  VkInitState *st;
  void **tail;  // the pNext to link the next structure into
  bool hide_new;

  // Applies hide_new before looking at the device's list, so a hidden extension looks the same as
  // one the device lacks, and the pairs tested through here fall away as a whole.
  bool offered(const char *name) const {
    if (hide_new)
      for (const char *h : kTooNewForOldLayer)
        if (strcmp(h, name) == 0) return false;
    return vk_ext_offered(st->offered, name);
  }
  void add(const char *name) {
    if (st->n_ext < VK_MAX_DEVICE_EXT) st->ext[st->n_ext++] = name;
  }
  // Starting from f2, linking v11 and then v12 gives f2 -> v11 -> v12, with tail left at
  // v12.pNext. Linking the same structure twice would make the chain loop.
  template <class T>
  void link(T *s, VkStructureType type) {
    s->sType = type;
    s->pNext = nullptr;
    *tail = s;
    tail = (void **)&s->pNext;
  }
  // Adds the extension when offered; links its features when given.
  template <class T = VkBaseOutStructure>
  bool opt(const char *name, int *flag, T *features = nullptr, VkStructureType type = VK_STRUCTURE_TYPE_APPLICATION_INFO) {
    // The flag is left alone when the extension is not offered, so it keeps the zero that zero_ctx
    // gave it. It records the extension, not its features, which are unknown until the later
    // query.
    if (!offered(name)) return false;
    add(name);
    if (flag) *flag = 1;
    if (features) link(features, type);
    return true;
  }
};

// Unlinks s from the chain that starts at head.
void unlink(void *head, const void *s) {
  // Vulkan structures in a chain all begin with sType and pNext, which is what allows this cast.
  // The head has no predecessor here and is never removed.
  for (VkBaseOutStructure *p = (VkBaseOutStructure *)head; p && p->pNext; p = p->pNext)
    if (p->pNext == s) {
      p->pNext = ((VkBaseOutStructure *)s)->pNext;
      return;
    }
}

// Closes the gap and keeps the order: with 5 names and the match at index 2, two pointers move
// down and the count becomes 4. A name that is not in the list changes nothing.
void drop_ext(VkInitState *st, const char *name) {
  for (u32 i = 0; i < st->n_ext; i++)
    if (strcmp(st->ext[i], name) == 0) {
      memmove(&st->ext[i], &st->ext[i + 1], (st->n_ext - i - 1) * sizeof st->ext[0]);
      st->n_ext--;
      return;
    }
}

// An unset key, "0" and text that does not start with a number all count as off.
int setting_on(const char *key) {
  const char *v = cfg_get(key);
  return v && atoi(v) != 0;
}

}  // namespace

// Call this only after vk_dev_create, which still passes the chain to the driver. Clearing the
// pointer makes a second call harmless, and a chain that was never allocated is fine too.
void vk_init_state_free(VkInitState *st) {
  free(st->chain);
  st->chain = nullptr;
}

// Works in two phases around the feature query: before it, extensions are chosen and their
// structures linked; after it, the reported values are trimmed and checked. Returns 0 when a
// required feature is missing. The chain belongs to st from the start, so the caller frees it on
// failure as well.
int vk_dev_extensions(VkCtx *ctx, VkInitState *st) {
  // Zeroed memory makes each structure that is never linked read as "feature absent".
  FeatureChain *c = (FeatureChain *)calloc(1, sizeof(FeatureChain));
  if (!c) rt_fatal("vk: out of memory for the device's feature chain");
  st->chain = c;
  st->n_ext = 0;
  c->f2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
  // The packed versions compare as numbers, so a 1.3 layer is below 1.4 whatever its patch number.
  // A layer that reports version 0 is stored as 1 and so counts as old.
  Builder b{st, &c->f2.pNext, ctx->validation && st->validation_layer_spec < VK_API_VERSION_1_4};
  if (b.hide_new) {
    bool any = false;
    for (const char *h : kTooNewForOldLayer) any |= vk_ext_offered(st->offered, h) != 0;
    // Static, so the notice appears once per process even if devices are created again; it is not
    // used up on a device that offers neither extension.
    static std::atomic<bool> said;
    if (any && !said.exchange(true))
      rt_log("vk: validation layer %u.%u.%u predates Vulkan 1.4 and rejects their structures: %s and %s are not "
             "enabled in this validated run",
             VK_API_VERSION_MAJOR(st->validation_layer_spec), VK_API_VERSION_MINOR(st->validation_layer_spec),
             VK_API_VERSION_PATCH(st->validation_layer_spec), kTooNewForOldLayer[0], kTooNewForOldLayer[1]);
  }
  // Required names go in without an offered() test, unlike the optional ones below.
  for (const char *req : vk_required_ext) b.add(req);
  b.link(&c->v11, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES);
  b.link(&c->v12, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
  b.link(&c->v13, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
  b.link(&c->depth_clip, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_CONTROL_FEATURES_EXT);

  b.opt(VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME, &ctx->has_custom_border_color, &c->border,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT);
  b.opt(VK_EXT_EXTENDED_DYNAMIC_STATE_EXTENSION_NAME, &ctx->has_eds, &c->eds,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT);
  b.opt(VK_EXT_EXTENDED_DYNAMIC_STATE_2_EXTENSION_NAME, &ctx->has_eds2, &c->eds2,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_2_FEATURES_EXT);
  b.opt(VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME, &ctx->has_eds3, &c->eds3,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT);
  b.opt(VK_EXT_VERTEX_INPUT_DYNAMIC_STATE_EXTENSION_NAME, &ctx->has_vertex_input_dynamic_state, &c->vertex_input,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_INPUT_DYNAMIC_STATE_FEATURES_EXT);
  b.opt(VK_EXT_CONDITIONAL_RENDERING_EXTENSION_NAME, &ctx->has_conditional_rendering, &c->cond,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CONDITIONAL_RENDERING_FEATURES_EXT);
  b.opt(VK_EXT_TRANSFORM_FEEDBACK_EXTENSION_NAME, &ctx->has_transform_feedback, &c->xfb,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT);
  b.opt(VK_EXT_PROVOKING_VERTEX_EXTENSION_NAME, &ctx->has_provoking_vertex, &c->provoking,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT);
  b.opt(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME, &ctx->has_robustness2, &c->robust2,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT);
  b.opt(VK_EXT_DEVICE_FAULT_EXTENSION_NAME, &ctx->has_device_fault, &c->fault,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FAULT_FEATURES_EXT);
  const bool mesh = b.opt(VK_EXT_MESH_SHADER_EXTENSION_NAME, &ctx->has_mesh, &c->mesh,
                          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT);
  b.opt(VK_EXT_DYNAMIC_RENDERING_UNUSED_ATTACHMENTS_EXTENSION_NAME, &ctx->has_unused_attachments, &c->unused,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_UNUSED_ATTACHMENTS_FEATURES_EXT);
  b.opt(VK_EXT_FRAGMENT_SHADER_INTERLOCK_EXTENSION_NAME, &ctx->has_fragment_shader_interlock, &c->interlock,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_INTERLOCK_FEATURES_EXT);
  // Both or neither: the feedback layout is used only together with local read. When an old layer
  // hides local read, this test fails and draws fall back to restarting the pass.
  if (b.offered(VK_EXT_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_EXTENSION_NAME) &&
      b.offered(VK_KHR_DYNAMIC_RENDERING_LOCAL_READ_EXTENSION_NAME)) {
    b.opt(VK_EXT_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_EXTENSION_NAME, nullptr, &c->feedback_layout,
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_FEATURES_EXT);
    b.opt(VK_KHR_DYNAMIC_RENDERING_LOCAL_READ_EXTENSION_NAME, nullptr, &c->local_read,
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_LOCAL_READ_FEATURES_KHR);
    st->feedback_pair = 1;
  }
  // Off unless the setting asks for it. The placed extension builds on map_memory2, so both must
  // be offered.
  if (b.offered(VK_EXT_MAP_MEMORY_PLACED_EXTENSION_NAME) && b.offered(VK_KHR_MAP_MEMORY_2_EXTENSION_NAME) &&
      setting_on("KZV_VK_PLACED")) {
    b.add(VK_KHR_MAP_MEMORY_2_EXTENSION_NAME);
    b.opt(VK_EXT_MAP_MEMORY_PLACED_EXTENSION_NAME, nullptr, &c->placed,
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAP_MEMORY_PLACED_FEATURES_EXT);
    st->placed_pair = 1;
  }
  if (!b.opt(VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME, &ctx->has_emh))
    rt_log("vk: no VK_EXT_external_memory_host: a pool whose shadow does not fit cannot be imported");
  b.opt(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME, &ctx->has_memory_budget);
  if (ctx->has_colorspace) b.opt(VK_EXT_HDR_METADATA_EXTENSION_NAME, &ctx->has_hdr_metadata);
  b.opt(VK_AMD_BUFFER_MARKER_EXTENSION_NAME, &ctx->has_buffer_marker);
  // Checkpoints are only a substitute for buffer markers, so at most one of the two is enabled.
  if (!ctx->has_buffer_marker && rt_knob("GPU_CRUMBS", "1"))
    b.opt(VK_NV_DEVICE_DIAGNOSTIC_CHECKPOINTS_EXTENSION_NAME, &ctx->has_nv_checkpoints);
  // The timeline trace converts GPU times to host time: the KHR entry, else the older EXT one
  // (software drivers offer only that); has_calibrated says which (1 KHR, 2 EXT).
  if (vk_hooks.tl_on() && !b.opt(VK_KHR_CALIBRATED_TIMESTAMPS_EXTENSION_NAME, &ctx->has_calibrated) &&
      b.opt(VK_EXT_CALIBRATED_TIMESTAMPS_EXTENSION_NAME, &ctx->has_calibrated))
    ctx->has_calibrated = 2;
  if (setting_on("KZV_SPEC_STATS"))
    b.opt(VK_KHR_PIPELINE_EXECUTABLE_PROPERTIES_EXTENSION_NAME, &ctx->has_exec_stats, &c->exec_stats,
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PIPELINE_EXECUTABLE_PROPERTIES_FEATURES_KHR);
  if (b.offered(VK_KHR_PRESENT_ID_EXTENSION_NAME) && b.offered(VK_NV_LOW_LATENCY_2_EXTENSION_NAME)) {
    b.opt(VK_KHR_PRESENT_ID_EXTENSION_NAME, nullptr, &c->present_id,
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR);
    b.add(VK_NV_LOW_LATENCY_2_EXTENSION_NAME);
    st->low_latency_pair = 1;
  }
  // Instanced vertex input without per-draw workarounds, for the vertex-input code.
  b.opt(VK_EXT_VERTEX_ATTRIBUTE_DIVISOR_EXTENSION_NAME, &ctx->has_vertex_attribute_divisor, &c->divisor,
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT);
  // The graphics library extension depends on the KHR one, so they are added, and later dropped,
  // together.
  if (b.offered(VK_KHR_PIPELINE_LIBRARY_EXTENSION_NAME) && b.offered(VK_EXT_GRAPHICS_PIPELINE_LIBRARY_EXTENSION_NAME)) {
    b.add(VK_KHR_PIPELINE_LIBRARY_EXTENSION_NAME);
    b.opt(VK_EXT_GRAPHICS_PIPELINE_LIBRARY_EXTENSION_NAME, nullptr, &c->gpl,
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT);
    st->gpl_pair = 1;
  }

  // Fills every linked structure with what the device supports. The same chain then goes to
  // vkCreateDevice as the features to enable, so from here on clearing a field turns that feature
  // off, and a structure linked later would not be filled.
  vkGetPhysicalDeviceFeatures2(ctx->phys, &c->f2);
  vk_caps_features(&c->f2.features);
  if (st->gpl_pair) {
    VkPhysicalDeviceGraphicsPipelineLibraryPropertiesEXT gp{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_PROPERTIES_EXT};
    VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    p2.pNext = &gp;
    vkGetPhysicalDeviceProperties2(ctx->phys, &p2);
    // Rejecting the library takes both names and the structure out, since a feature structure
    // should not be passed without its extension. b.tail still points into c->gpl afterwards, so
    // nothing may be linked through b past this point.
    if (!vk_caps_gpl(&c->gpl, &gp)) {
      drop_ext(st, VK_KHR_PIPELINE_LIBRARY_EXTENSION_NAME);
      drop_ext(st, VK_EXT_GRAPHICS_PIPELINE_LIBRARY_EXTENSION_NAME);
      unlink(&c->f2, &c->gpl);
      st->gpl_pair = 0;
    }
  }
  // The shading-rate variant may only be enabled along with the primitive shading-rate feature,
  // whose structure is not in this chain. has_mesh, so far just "extension present", is narrowed
  // to devices with both task and mesh stages.
  if (mesh) {
    c->mesh.multiviewMeshShader = VK_FALSE;
    c->mesh.primitiveFragmentShadingRateMeshShader = VK_FALSE;
    c->mesh.meshShaderQueries = VK_FALSE;
    ctx->has_mesh = c->mesh.taskShader && c->mesh.meshShader;
  }
  rt_log("vk: mesh shaders: %s", ctx->has_mesh ? "task and mesh" : "not supported, task/mesh draws are skipped");

  const struct {
    const char *name;
    VkBool32 on;
  } required[] = {
      {"timelineSemaphore", c->v12.timelineSemaphore},
      {"drawIndirectCount", c->v12.drawIndirectCount},
      {"dynamicRendering", c->v13.dynamicRendering},
      {"synchronization2", c->v13.synchronization2},
      {"shaderDemoteToHelperInvocation", c->v13.shaderDemoteToHelperInvocation},
      {"shaderStorageImageWriteWithoutFormat", c->f2.features.shaderStorageImageWriteWithoutFormat},
      {"depthClipControl", c->depth_clip.depthClipControl},
      {"shaderInt64", c->f2.features.shaderInt64},
      {"samplerAnisotropy", c->f2.features.samplerAnisotropy},
      {"independentBlend", c->f2.features.independentBlend},
      {"geometryShader", c->f2.features.geometryShader},
      {"textureCompressionBC", c->f2.features.textureCompressionBC},
  };
  // Stops at the first missing feature, so the log names one even if several are absent.
  for (const auto &r : required)
    if (!r.on) {
      rt_log("vk: required feature missing on %s: %s", ctx->props.deviceName, r.name);
      return 0;
    }
  ctx->has_buffer_device_address = c->v12.bufferDeviceAddress != 0;
  // Usable only if memory can be mapped at a chosen address and its range kept reserved on unmap.
  // With range placement off, a placed map must cover the whole allocation from offset 0.
  if (st->placed_pair) {
    ctx->has_placed = c->placed.memoryMapPlaced && c->placed.memoryUnmapReserve;
    c->placed.memoryMapRangePlaced = VK_FALSE;
  }
  ctx->has_astc_ldr = c->f2.features.textureCompressionASTC_LDR != 0;
  // The extension alone is not enough: without presentId it stays enabled but is reported as
  // unavailable.
  if (st->low_latency_pair) {
    ctx->has_low_latency = c->present_id.presentId != 0;
    rt_log("vk: NVIDIA Reflex (VK_NV_low_latency2): %s", ctx->has_low_latency ? "available" : "no presentId");
  }
  return 1;
}
