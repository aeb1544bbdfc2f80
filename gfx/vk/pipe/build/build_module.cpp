// Shader modules after the registry's fix-ups, and the subgroup-size pin of a stage.
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/device/vk_caps.h"
#include "gfx/vk/pipe/build/build_int.h"
#include "gfx/vk/pipe/spirv/spirv_patch.h"

BuildOnce build_once;

VkPipeBuildHooks vk_pipe_build_hooks;
void vk_pipe_build_hooks_reset(void) { vk_pipe_build_hooks = VkPipeBuildHooks{}; }

void build_test_reset(void) {
  build_once.varying_type = false;
  build_once.first_mesh = false;
  stall_forget();
  stats_forget();
  mesh_dyn_forget();
}

VkShaderModule make_module(const u32 *w, size_t words) {
  if (!w || !words) return VK_NULL_HANDLE;
  size_t n = words;
  u32 *fixed = spirv_fixup(w, n, &n);
  if (fixed) w = fixed;
  else n = words;
  size_t cut_n = n;
  u32 from = 0, to = 0;
  u32 *cut = spirv_clamp_shared(w, n, g_pipe.smem_limit, &cut_n, &from, &to);
  if (cut) {  // a cut is logged once by the rewrite itself
    w = cut;
    n = cut_n;
  }
  // Memory that could not be fitted never reaches the driver, which may take it on trust.
  if (to > g_pipe.smem_limit) {
    rt_log("vk_pipeline: a shader declares %u bytes of shared memory, the device allows %u: not built", to,
           g_pipe.smem_limit);
    free(cut);
    free(fixed);
    return VK_NULL_HANDLE;
  }
  VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  ci.codeSize = n * 4;
  ci.pCode = w;
  VkShaderModule m = VK_NULL_HANDLE;
  if (vkCreateShaderModule(g_pipe.device, &ci, nullptr, &m) != VK_SUCCESS) m = VK_NULL_HANDLE;
  free(cut);
  free(fixed);
  return m;
}

// The stage bit is pinned and the code uses subgroup operations.
static int pinned(VkShaderStageFlagBits bit, const u32 *w, size_t words) {
  return (g_pipe.sg32_stages & bit) && w && uses_subgroup_ops(w, words);
}

void pin_subgroup32(VkPipelineShaderStageCreateInfo *st, VkPipelineShaderStageRequiredSubgroupSizeCreateInfo *rq,
                    const u32 *w, size_t words) {
  if (!pinned(st->stage, w, words)) return;
  *rq = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO};
  rq->requiredSubgroupSize = vk_caps.sg_size;
  rq->pNext = const_cast<void *>(st->pNext);
  st->pNext = rq;
}

void stage_fill(VkPipelineShaderStageCreateInfo *st, VkPipelineShaderStageRequiredSubgroupSizeCreateInfo *rq,
                VkShaderStageFlagBits bit, VkShaderModule m, const u32 *w, size_t words) {
  *st = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  st->stage = bit;
  st->module = m;
  st->pName = "main";
  pin_subgroup32(st, rq, w, words);
}
