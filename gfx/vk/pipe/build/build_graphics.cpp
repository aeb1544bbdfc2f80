// Complete graphics pipelines from a draw's state and key: shader patching, then one creation.
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/build/build_int.h"
#include "gfx/vk/pipe/spirv/spirv_patch.h"
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"

namespace {

// Code being patched: the shader's own words until a rewrite gives an owned copy.
struct Code {
  const u32 *w = nullptr;
  size_t n = 0;
  u32 *owned = nullptr;
  // Frees the earlier copy, so p must be a separate allocation and the rewrite that made it must
  // be done reading w. A null p drops the copy and leaves no code.
  void take(u32 *p, size_t pn) {
    free(owned);
    owned = p;
    w = p;
    n = pn;
  }
  // Copying a Code would free the same words twice, so it is handed on by reference.
  ~Code() { free(owned); }
};

void add_outputs(Code &c, u32 missing, const GfxShaderIo *io) {
  size_t n = 0;
  u32 *p = spirv_add_outputs(c.w, c.n, missing, io, &n);
  if (p) c.take(p, n);  // the rewrite logs its failure once
}

// The vertex input of the state in pipeline terms.
struct StaticInput {
  VkVertexInputAttributeDescription a[32];
  VkVertexInputBindingDescription b[17];
  VkVertexInputBindingDivisorDescriptionEXT div[17];
  VkPipelineVertexInputDivisorStateCreateInfoEXT divisors;
  VkPipelineVertexInputStateCreateInfo vi;
};

// vi points into *out itself, so the record must stay in place until the pipeline is created. With
// dyn_vi set, vi stays empty and the shader's inputs are not read.
void static_input(const VkPipeState *s, StaticInput *out) {
  out->vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  if (g_pipe.dyn_vi) return;
  VkPipeVsInputs in{};
  GfxShaderIo io[32];
  in.mesh_cs_vs = gfx_shader_is_mesh_cs_vs(s->vs);
  in.mask = gfx_shader_inputs(s->vs, io);
  for (int i = 0; i < 32; ++i) in.type[i] = io[i].type;
  const VkCtx *c = vk_ctx();
  const int divisor_ext = c && c->has_vertex_attribute_divisor;
  VtxInput v;
  vk_pipe_vertex_input(s, &in, divisor_ext, &v);
  u32 nd = 0;
  for (u32 i = 0; i < v.n_attr; ++i) out->a[i] = {v.a[i].location, v.a[i].binding, v.a[i].format, v.a[i].offset};
  for (u32 i = 0; i < v.n_bind; ++i) {
    out->b[i] = {v.b[i].binding, v.b[i].stride, v.b[i].inputRate};
    // A divisor of 1 is what Vulkan assumes without an entry, so only others are listed: divisors
    // 1, 4, 1 give one entry, for the second binding.
    if (v.b[i].divisor != 1) out->div[nd++] = {v.b[i].binding, v.b[i].divisor};
  }
  out->vi.vertexAttributeDescriptionCount = v.n_attr;
  out->vi.pVertexAttributeDescriptions = out->a;
  out->vi.vertexBindingDescriptionCount = v.n_bind;
  out->vi.pVertexBindingDescriptions = out->b;
  // Vulkan does not accept a divisor structure with a count of zero, so it is chained only when an
  // entry exists.
  if (nd) {
    out->divisors = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_DIVISOR_STATE_CREATE_INFO_EXT};
    out->divisors.vertexBindingDivisorCount = nd;
    out->divisors.pVertexBindingDivisors = out->div;
    out->vi.pNext = &out->divisors;
  }
}

// The fragment code of the key: dual source, alpha test, set or binding offset, solid colour.
// A patch that cannot be made leaves the code as it is (the rewrites log that once); false when a
// rewrite ran out of memory.
bool fragment_code(const VkPipeState *s, const GKey *k, const Layout *l, int fs_off, Code &f) {
  size_t n = 0;
  f.w = gfx_shader_spirv(s->fs, &f.n);
  // Kept so that the solid-colour choice below hashes the shader's own words, whatever patches
  // were applied. take() never frees them, as they are not an owned copy.
  const u32 *orig = f.w;
  const size_t orig_n = f.n;
  if (k->dsb) {
    u32 *p = spirv_dual_source(f.w, f.n, &n);
    if (p) f.take(p, n);
  }
  if (k->alpha_func) {
    // The key holds the function plus one, zero meaning no alpha test, so a key value of 1 passes
    // 0 to the rewrite.
    u32 *p = spirv_alpha_test(f.w, f.n, k->alpha_func - 1u, k->alpha_ref, &n);
    if (p) f.take(p, n);
  }
  // The fragment resources either move to set 1 or are shifted by fs_off within the shared set,
  // never both. Unlike the patches above, a failure here ends the build, because unmoved bindings
  // would not match the layout.
  if (l->set1) {
    u32 *p = spirv_set(f.w, f.n, 1);
    if (!p) return false;
    f.take(p, f.n);
  } else if (fs_off) {
    u32 *p = spirv_rebind(f.w, f.n, (u32)fs_off);
    if (!p) return false;
    f.take(p, f.n);
  }
  if (fs_solid_wanted(orig, orig_n)) {
    // The patched copy is freed first, then w is pointed at the static array without take(), since
    // the destructor must not free that array.
    f.take(nullptr, 0);
    f.w = solid_spv;
    f.n = SOLID_SPV_WORDS;
  }
  return true;
}

}  // namespace

VkPipeline create_graphics(const VkPipeState *s, const GKey *k, Layout *l, int fs_off) {
  // Mesh keys leave before the stall, and without fs_off, because create_mesh works out the
  // offsets of its own stages.
  if (k->meshp) return create_mesh(s, k, l);
  if (!s->vs || !l) return VK_NULL_HANDLE;
  pipe_test_stall(s->vs, s->fs);

  Code v;
  v.w = gfx_shader_spirv(s->vs, &v.n);
  // The original words stay valid through later take() calls and are what stage_fill scans for
  // subgroup operations.
  const u32 *vs_orig = v.w;
  const size_t vs_orig_n = v.n;
  if (l->set1) {
    GfxShaderIo fin[32];
    u32 missing = vs_union_missing(s, fin);
    if (missing) add_outputs(v, missing, fin);
  }

  Code f;
  VkShaderModule fm = VK_NULL_HANDLE;
  bool fs_ok = true;
  if (s->fs) {
    GfxShaderIo fi[32], vo[32], fin[32] = {};
    const u32 in = gfx_shader_inputs(s->fs, fi);
    const u32 out = gfx_shader_outputs(s->vs, vo);
    u32 missing = 0;
    for (int loc = 0; loc < 32; ++loc) {
      // With inputs at locations 0 and 3 (in = 0x9) and an output at 0 (out = 0x1), missing
      // becomes 0x8 and fin[3] describes the output to add. Packed inputs are skipped, and a type
      // mismatch is only logged.
      if (!((in >> loc) & 1) || fi[loc].packed) continue;
      if ((out >> loc) & 1) {
        if (vo[loc].type != fi[loc].type)
          BUILD_LOG_ONCE(build_once.varying_type,
                         "vk_pipeline: varying %d is type %d in the vertex stage, %d in the fragment stage", loc,
                         vo[loc].type, fi[loc].type);
      } else {
        missing |= 1u << loc;
        fin[loc] = fi[loc];
      }
    }
    // With set1 the outputs to add were already chosen through vs_union_missing, so this pair's
    // own list is left unused.
    if (!l->set1 && missing) add_outputs(v, missing, fin);
    fs_ok = fragment_code(s, k, l, fs_off, f);
    if (fs_ok) fm = make_module(f.w, f.n);
  }
  VkShaderModule vm = make_module(v.w, v.n);
  VkDevice d = g_pipe.device;
  VkPipeline pipe = VK_NULL_HANDLE;
  // A draw without a fragment shader builds from the vertex stage alone, but a fragment shader
  // whose code or module failed cancels the build.
  if (vm && (!s->fs || fm)) {
    VkPipelineShaderStageCreateInfo st[2];
    VkPipelineShaderStageRequiredSubgroupSizeCreateInfo rq[2];
    u32 n_st = 0;
    // stage_fill may chain rq[n_st] into st[n_st], so both arrays have to outlive the creation
    // call.
    stage_fill(&st[n_st], &rq[n_st], VK_SHADER_STAGE_VERTEX_BIT, vm, vs_orig, vs_orig_n);
    n_st++;
    if (fm) {
      size_t fn = 0;
      const u32 *fw = gfx_shader_spirv(s->fs, &fn);
      stage_fill(&st[n_st], &rq[n_st], VK_SHADER_STAGE_FRAGMENT_BIT, fm, fw, fn);
      n_st++;
    }
    StaticInput si;
    static_input(s, &si);
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    // The key knows only the topology class, so its base topology stands for all of them; with
    // dynamic topology Vulkan takes just the class from here.
    ia.topology = vk_pipe_class_base(k->topo_class);
    GfxFixed fx;
    gfx_fixed_fill(k, &fx);
    VkPipelineDynamicStateCreateInfo dyn{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dyn.dynamicStateCount = g_pipe.n_dyn;
    dyn.pDynamicStates = g_pipe.dyn;

    VkGraphicsPipelineCreateInfo ci = gfx_fixed_info(&fx, &dyn, l);
    // Bit 0 of fbl is the colour feedback loop and bit 1 the depth-stencil one, so 3 sets both
    // flags.
    if (k->fbl & 1) ci.flags |= VK_PIPELINE_CREATE_COLOR_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT;
    if (k->fbl & 2) ci.flags |= VK_PIPELINE_CREATE_DEPTH_STENCIL_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT;
    ci.flags |= stats_flags();
    ci.stageCount = n_st;
    ci.pStages = st;
    ci.pVertexInputState = &si.vi;
    ci.pInputAssemblyState = &ia;

    VkResult r;
    pipe = build_graphics_timed(&ci, &r);
    if (!pipe) rt_log("vk_pipeline: vkCreateGraphicsPipelines failed (%d)", (int)r);
    else if (exec_stats_on()) log_stats(pipe, s);
  }
  // Vulkan lets modules go once creation has returned. Failed builds pass here too, possibly with
  // just one module made.
  if (vm) vkDestroyShaderModule(d, vm, nullptr);
  if (fm) vkDestroyShaderModule(d, fm, nullptr);
  return pipe;
}
