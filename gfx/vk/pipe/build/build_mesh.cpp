// Mesh pipelines: an optional task stage, a mesh stage and the fragment stage, each with its own
// binding offset in the one set.
#include <atomic>
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/pipe/build/build_int.h"
#include "gfx/vk/pipe/spirv/spirv_patch.h"

namespace {

// d and n are written under the lock before ready is set with release order; a reader that loads
// ready as 1 with acquire order may then use them without the lock.
struct MeshDyn {
  std::atomic<int> ready{0};
  PlatMutex lock;
  VkDynamicState d[32];
  u32 n;
};
MeshDyn g_mesh_dyn;

// Vulkan forbids these dynamic states in a pipeline with a mesh stage, which has no vertex input
// or input assembly.
bool vertex_only(VkDynamicState s) {
  return s == VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY || s == VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE ||
         s == VK_DYNAMIC_STATE_VERTEX_INPUT_EXT || s == VK_DYNAMIC_STATE_PRIMITIVE_RESTART_ENABLE;
}

}  // namespace

void mesh_dyn_list(const VkDynamicState **d, u32 *n) {
  if (!g_mesh_dyn.ready.load(std::memory_order_acquire)) {
    plat_mutex_lock(&g_mesh_dyn.lock);
    // Checked again under the lock, as another thread may have made the list while this one
    // waited.
    if (!g_mesh_dyn.ready.load(std::memory_order_relaxed)) {
      g_mesh_dyn.n = 0;
      for (u32 i = 0; i < g_pipe.n_dyn && i < 32; ++i)
        if (!vertex_only(g_pipe.dyn[i])) g_mesh_dyn.d[g_mesh_dyn.n++] = g_pipe.dyn[i];
      g_mesh_dyn.ready.store(1, std::memory_order_release);
    }
    plat_mutex_unlock(&g_mesh_dyn.lock);
  }
  *d = g_mesh_dyn.d;
  *n = g_mesh_dyn.n;
}

// Only the flag is cleared; the next mesh_dyn_list rewrites the same array, so no pointer it
// handed out earlier may still be in use.
void mesh_dyn_forget(void) {
  plat_mutex_lock(&g_mesh_dyn.lock);
  g_mesh_dyn.ready.store(0, std::memory_order_relaxed);
  plat_mutex_unlock(&g_mesh_dyn.lock);
}

// Each stage starts at the previous offset plus that stage's span less one. Spans of 5 for the
// task and 4 for the mesh shader give a mesh offset of 4 and a fragment offset of 7; without a
// task stage, a mesh span of 4 gives 0 and 3.
int mesh_offsets(const VkPipeState *s, int *mesh_off) {
  const GfxShader *mesh = s->mesh ? s->mesh : s->vs;
  *mesh_off = s->mesh ? binding_span(s->vs) - 1 : 0;
  return *mesh_off + binding_span(mesh) - 1;
}

VkPipeline create_mesh(const VkPipeState *s, const GKey *k, Layout *l) {
  if (!s->vs || !l) return VK_NULL_HANDLE;
  int mesh_off = 0;
  const int fs_off = mesh_offsets(s, &mesh_off);
  // When s->mesh is set, s->vs is the task shader; otherwise s->vs is itself the mesh shader. Null
  // entries are skipped.
  const struct {
    GfxShader *sh;
    int off;
    VkShaderStageFlagBits bit;
  } plan[3] = {
      {s->mesh ? s->vs : nullptr, 0, VK_SHADER_STAGE_TASK_BIT_EXT},
      {s->mesh ? s->mesh : s->vs, mesh_off, VK_SHADER_STAGE_MESH_BIT_EXT},
      {s->fs, fs_off, VK_SHADER_STAGE_FRAGMENT_BIT},
  };
  VkDevice d = g_pipe.device;
  VkShaderModule mods[3] = {};
  VkPipelineShaderStageCreateInfo st[3];
  VkPipelineShaderStageRequiredSubgroupSizeCreateInfo rq[3];
  u32 n_st = 0;
  bool ok = true;
  for (const auto &p : plan) {
    if (!p.sh) continue;
    size_t n = 0;
    const u32 *w = gfx_shader_spirv(p.sh, &n);
    u32 *moved = nullptr;
    if (w && p.off) {
      moved = spirv_rebind(w, n, (u32)p.off);
      if (!moved) {
        ok = false;
        break;
      }
    }
    VkShaderModule m = make_module(moved ? moved : w, n);
    free(moved);
    if (!m) {
      ok = false;
      break;
    }
    mods[n_st] = m;
    // Gets the shader's own words w, since the moved copy is already freed.
    stage_fill(&st[n_st], &rq[n_st], p.bit, m, w, n);
    n_st++;
  }
  VkPipeline pipe = VK_NULL_HANDLE;
  if (ok) {
    GfxFixed fx;
    gfx_fixed_fill(k, &fx);
    VkPipelineDynamicStateCreateInfo dyn{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    mesh_dyn_list(&dyn.pDynamicStates, &dyn.dynamicStateCount);
    // Vertex input and input assembly stay null, which Vulkan ignores for mesh pipelines.
    VkGraphicsPipelineCreateInfo ci = gfx_fixed_info(&fx, &dyn, l);
    ci.stageCount = n_st;
    ci.pStages = st;
    VkResult r;
    pipe = build_graphics_timed(&ci, &r);
    if (!pipe) {
      rt_log("vk_pipeline: mesh pipeline creation failed (%d)", (int)r);
    } else {
      BUILD_LOG_ONCE(build_once.first_mesh, "vk_pipeline: first task/mesh pipeline built (%s)",
                     s->mesh ? "task + mesh" : "mesh");
    }
  }
  // n_st counts just the modules made, so a loop that broke off early still cleans up exactly
  // those.
  for (u32 i = 0; i < n_st; ++i) vkDestroyShaderModule(d, mods[i], nullptr);
  return pipe;
}
