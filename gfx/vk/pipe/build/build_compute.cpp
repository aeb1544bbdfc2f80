// Compute pipelines of dispatches: one table entry per shader and first value, built on the
// calling thread under the registry lock so that a shader is never built twice.
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "core/diag/perf.h"
#include "gfx/vk/device/vk_caps.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/build/build_int.h"

namespace {

// Finds or builds the compute pipeline for a shader and its first value. The two form a fixed-size
// key; on a miss the stage is checked, bindings and layout are made, and the pipeline is created
// and entered in the table. Failures are entered too, with a null pipeline. The registry lock is
// held through the driver's creation call, so a second thread asking for the same key waits and
// then finds the entry.
VkPipeline build_compute(GfxShader *cs, u32 first, Layout *l) {
  size_t n = 0;
  const u32 *w = gfx_shader_spirv(cs, &n);
  VkShaderModule m = make_module(w, n);
  if (!m) return VK_NULL_HANDLE;
  VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  VkPipelineShaderStageRequiredSubgroupSizeCreateInfo rq;
  stage_fill(&ci.stage, &rq, VK_SHADER_STAGE_COMPUTE_BIT, m, w, n);
  // Applies only when stage_fill chained nothing of its own. rq is declared at function level
  // because the driver reads it through pNext during creation.
  if (!ci.stage.pNext && vk_caps.cs_wide) {
    rq = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO};
    rq.requiredSubgroupSize = vk_caps.cs_wide;
    ci.stage.pNext = &rq;
  }
  const VkSpecializationMapEntry entry = {PIPE_SPEC_FIRST_ID, 0, 4};
  VkSpecializationInfo constants = {1, &entry, 4, &first};
  // With first 0 no constant is passed and the shader's own default applies.
  if (first) ci.stage.pSpecializationInfo = &constants;
  ci.flags = stats_flags();
  ci.layout = l->layout;
  PFN_vkCreateComputePipelines create =
      vk_pipe_build_hooks.create_compute ? vk_pipe_build_hooks.create_compute : vkCreateComputePipelines;
  VkPipeline pipe = VK_NULL_HANDLE;
  const u64 t0 = perf_begin();
  VkResult r = create(g_pipe.device, g_pipe.cache, 1, &ci, nullptr, &pipe);
  perf_end(PERF_PIPE, t0);
  if (r != VK_SUCCESS) pipe = VK_NULL_HANDLE;
  if (pipe) {
    if (exec_stats_on()) {
      // log_stats takes a graphics state, so the compute shader travels in its vs field.
      VkPipeState s{};
      s.vs = cs;
      log_stats(pipe, &s);
    }
    const VkCtx *c = vk_ctx();
    if (c && c->set_name) {
      const u8 *k = gfx_shader_key(cs);
      char name[32];
      snprintf(name, sizeof name, "cs %02x%02x%02x%02x%02x%02x%02x%02x", k[0], k[1], k[2], k[3], k[4], k[5], k[6],
               k[7]);
      VkDebugUtilsObjectNameInfoEXT ni{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
      ni.objectType = VK_OBJECT_TYPE_PIPELINE;
      ni.objectHandle = (u64)pipe;
      ni.pObjectName = name;
      c->set_name(g_pipe.device, &ni);
    }
  }
  // Vulkan needs the module only while the pipeline is being created, so it goes on success and
  // failure alike.
  vkDestroyShaderModule(g_pipe.device, m, nullptr);
  return pipe;
}

}  // namespace

VkPipeline vk_pipeline_compute_first(GfxShader *cs, u32 first, const VkPipeInfo **info) {
  if (info) *info = nullptr;
  if (!cs || !ensure_init()) return VK_NULL_HANDLE;
  u8 key[PIPE_CKEY_SIZE] = {};
  // The key holds the shader pointer and then first + 1, so first 0 is stored as 1. Unused bytes
  // stay zero, because hash and lookup cover the whole array.
  const u32 stored = first + 1;
  memcpy(key, &cs, sizeof cs);
  memcpy(key + 8, &stored, 4);
  const u64 h = key_hash(key, sizeof key);

  plat_mutex_lock(&g_pipe.lock);
  Pipe *p = pipe_find(key, sizeof key, h);
  if (p) {
    g_pipe.stats.hits++;
  } else {
    const char *why = nullptr;
    Bindings B{};
    Layout *l = nullptr;
    VkPipeline pipe = VK_NULL_HANDLE;
    // The chain stops at the first step that fails, leaving l or pipe null from there on.
    if (gfx_shader_stage(cs) != 5)
      why = "not a compute shader";
    else if (!add_stage(&B, cs, 0))
      why = "too many bindings";
    else if (!(l = layout_get(&B)))
      why = "descriptor layout creation failed";
    else if (!(pipe = build_compute(cs, first, l)))
      why = "pipeline creation failed";
    if (why) {
      g_pipe.stats.failures++;
      rt_log("vk_pipeline: compute pipeline not built: %s", why);
    } else {
      g_pipe.stats.compute++;
    }
    // The bindings go along only when there is a layout to match them.
    p = pipe_add(key, sizeof key, h, pipe, l, l ? &B : nullptr, VK_PIPELINE_BIND_POINT_COMPUTE, 0);
    // If the entry could not be added, the pipeline is destroyed and the caller gets null.
    if (!p && pipe) vkDestroyPipeline(g_pipe.device, pipe, nullptr);
  }
  VkPipeline out = p ? p->info.pipeline : VK_NULL_HANDLE;
  if (info && p) *info = &p->info;
  plat_mutex_unlock(&g_pipe.lock);
  return out;
}

VkPipeline vk_pipeline_compute(GfxShader *cs, const VkPipeInfo **info) {
  return vk_pipeline_compute_first(cs, 0, info);
}
