// The Vulkan creation of one graphics pipeline library of each kind: vertex input,
// pre-rasterization shaders, fragment shader and fragment output.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/pipe/lib/lib_int.h"
#include "gfx/vk/pipe/spirv/spirv_patch.h"
#include "platform/plat_sys.h"

namespace {

// Turns one library key into a Vulkan pipeline library. lib_create reads the key as the type that
// goes with kind, fills the state belonging to that kind and calls the driver. The two shader
// kinds first pass their SPIR-V through pre_raster_stage or fragment_stage, which patch it and
// leave the module in a Stage. The only state shared between calls is three atomics, as lib_make
// calls in here with the pipeline lock released.
std::atomic<int> logged_outputs{0}, logged_dual{0};
std::atomic<int> trace_setting{-1};  // -1 not read yet

// KZV_PIPE_TRACE: non-empty with a first character other than '0', read once.
int trace_on(void) {
  // Relaxed order is enough because the value guards no other data. Two threads that both see -1
  // merely read the setting twice.
  int on = trace_setting.load(std::memory_order_relaxed);
  if (on < 0) {
    const char *t = cfg_get("KZV_PIPE_TRACE");
    on = t && t[0] && t[0] != '0';
    trace_setting.store(on, std::memory_order_relaxed);
  }
  return on;
}

void trace(const char *stage, const GfxShader *sh) {
  // 32 key bytes give 64 digits and a terminator. Each snprintf writes two digits and a
  // terminator, which the next pair overwrites.
  char hex[65] = "(none)";
  if (sh) {
    const u8 *key = gfx_shader_key(sh);
    for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", key[i]);
  }
  rt_log("vk_pipeline: compiling %s %s thread %u", stage, hex, plat_thread_id());
  // Pushes out whatever stderr still buffers before the creation starts, so that a crash or hang
  // in the driver cannot lose it.
  fflush(stderr);
}

// One shader stage; the module and any patched copy are released by the destructor.
struct Stage {
  VkShaderModule module = VK_NULL_HANDLE;
  u32 *patched = nullptr;
  // lib_create hands Vulkan a pointer to st, so a Stage has to stay where it is until the create
  // call has returned.
  VkPipelineShaderStageCreateInfo st{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  VkPipelineShaderStageRequiredSubgroupSizeCreateInfo rq{
      VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO};
  // Runs when lib_create returns, after the pipeline call. Vulkan lets a module be destroyed once
  // the pipelines using it have been created.
  ~Stage() {
    if (module) vkDestroyShaderModule(g_pipe.device, module, nullptr);
    free(patched);
  }
  // Keeps the newest patched copy; a null step keeps the code it was given.
  void take(u32 *w, size_t n, const u32 **code, size_t *words) {
    if (!w) return;
    // The step that produced w has already read the previous copy, so that copy can go now. The
    // caller's code pointer still refers to it until it is redirected below.
    free(patched);
    patched = w;
    *code = w;
    *words = n;
  }
  // The subgroup pinning looks at the shader's original words, not at the patched ones the module
  // is made from. Returns 0 when no module could be made.
  int make(VkShaderStageFlagBits bit, const u32 *code, size_t words, const u32 *orig, size_t orig_words) {
    module = make_module(code, words);
    if (!module) return 0;
    st.stage = bit;
    st.module = module;
    st.pName = "main";
    pin_subgroup32(&st, &rq, orig, orig_words);
    return 1;
  }
};

int pre_raster_stage(const PrKey *pk, Stage *out) {
  const GfxShader *vs = pk->vs;
  if (!vs) return 0;
  size_t n = 0;
  const u32 *orig = gfx_shader_spirv(vs, &n);
  const u32 *code = orig;
  size_t words = n;
  // Each set bit is an output location to be added to the vertex shader. If the patch fails, the
  // stage is still built from the unpatched code and the failure is logged once.
  if (pk->missing) {
    size_t pn = 0;
    u32 *w = spirv_add_outputs(code, words, pk->missing, pk->fin, &pn);
    if (!w && !logged_outputs.exchange(1))
      rt_log("vk_pipeline: cannot add missing vertex outputs (mask %#x)", pk->missing);
    out->take(w, pn, &code, &words);
  }
  return out->make(VK_SHADER_STAGE_VERTEX_BIT, code, words, orig, n);
}

// Each patch works on the result of the one before it. The dual-source step may fail and leave the
// code as it was, but the move to set 1 is required, because a pair's layout keeps the fragment
// bindings there.
int fragment_stage(const FsKey *fk, Stage *out) {
  size_t n = 0;
  const u32 *orig = gfx_shader_spirv(fk->fs, &n);
  const u32 *code = orig;
  size_t words = n;
  size_t pn = 0;
  if (fk->dsb) {
    u32 *w = spirv_dual_source(code, words, &pn);
    if (!w && !logged_dual.exchange(1))
      rt_log("vk_pipeline: SRC1 blend factors but the fragment shader writes no colour output 1");
    out->take(w, pn, &code, &words);
  }
  if (fk->alpha_func) out->take(spirv_alpha_test(code, words, fk->alpha_func - 1u, fk->alpha_ref, &pn), pn, &code, &words);
  // spirv_set reports no length; its result is taken to have as many words as its input.
  const size_t keep = words;
  u32 *moved = spirv_set(code, words, 1);
  if (!moved) return 0;
  out->take(moved, keep, &code, &words);
  return out->make(VK_SHADER_STAGE_FRAGMENT_BIT, code, words, orig, n);
}

// Vulkan's sample-count bits equal the counts themselves, so 4 becomes VK_SAMPLE_COUNT_4_BIT; 0 is
// treated as one sample.
VkSampleCountFlagBits sample_bits(u8 samples) { return (VkSampleCountFlagBits)(samples ? samples : 1); }

}  // namespace

void lib_create_forget(void) {
  logged_outputs = 0;
  logged_dual = 0;
  trace_setting = -1;
}

// The state and graphics key go unused: all that shapes the library must be in the key bytes, or
// two states with equal keys would wrongly share one. The key must be of the type kind implies, as
// nothing here checks it. Null on an unknown kind, a failed shader stage or a Vulkan error.
VkPipeline lib_create(int kind, const VkPipeState *, const GKey *, VkPipelineLayout lay, const void *key) {
  VkPipelineRenderingCreateInfo rend{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  VkGraphicsPipelineLibraryCreateInfoEXT part{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_LIBRARY_CREATE_INFO_EXT, &rend};
  // The LIB_ kinds follow the order of Vulkan's library bits: kind 0 gives 1, vertex input, and
  // kind 3 gives 8, fragment output.
  part.flags = (VkGraphicsPipelineLibraryFlagsEXT)(1u << kind);
  VkPipelineDynamicStateCreateInfo dyn{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dyn.dynamicStateCount = g_pipe.n_dyn;
  dyn.pDynamicStates = g_pipe.dyn;
  VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &part};
  ci.flags = VK_PIPELINE_CREATE_LIBRARY_BIT_KHR;
  ci.pDynamicState = &dyn;
  ci.layout = lay;

  // Every kind's states live here so that the create info can point at them.
  VkVertexInputAttributeDescription attrs[32];
  VkVertexInputBindingDescription binds[17];
  VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  VkPipelineViewportDepthClipControlCreateInfoEXT clip{
      VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_DEPTH_CLIP_CONTROL_CREATE_INFO_EXT};
  // The viewport and scissor counts stay 0, which Vulkan accepts only if the dynamic states in
  // g_pipe.dyn include the with-count forms of both.
  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, &clip};
  VkPipelineRasterizationProvokingVertexStateCreateInfoEXT pv{
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_PROVOKING_VERTEX_STATE_CREATE_INFO_EXT};
  pv.provokingVertexMode = VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT;
  VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  ds.maxDepthBounds = 1.0f;
  VkPipelineColorBlendAttachmentState att[8]{};
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  VkFormat formats[8];
  Stage stage;

  switch (kind) {
    case LIB_VERTEX_INPUT: {
      const ViKey *v = static_cast<const ViKey *>(key);
      // With dyn_vi set, the key's attribute and binding arrays are not read and vi stays empty.
      if (!g_pipe.dyn_vi) {
        // The key holds what the vertex input of the state gave; strides are dynamic.
        for (u32 loc = 0; loc < 32; loc++)
          if (v->attr_fmt[loc])
            attrs[vi.vertexAttributeDescriptionCount++] = {loc, v->attr_bind[loc], (VkFormat)v->attr_fmt[loc],
                                                           v->attr_off[loc]};
        // The count doubles as the write index, so rates at bindings 0 and 5 fill binds[0] and
        // binds[1]. Rate 0 means unused, 2 per instance, and any other value per vertex.
        for (u32 b = 0; b < 17; b++)
          if (v->rate[b])
            binds[vi.vertexBindingDescriptionCount++] = {
                b, 0, v->rate[b] == 2 ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX};
        vi.pVertexAttributeDescriptions = attrs;
        vi.pVertexBindingDescriptions = binds;
      }
      ia.topology = vk_pipe_class_base((u8)v->topo_class);
      ci.pVertexInputState = &vi;
      ci.pInputAssemblyState = &ia;
      break;
    }
    case LIB_PRE_RASTER: {
      const PrKey *pk = static_cast<const PrKey *>(key);
      if (trace_on()) trace("vs", pk->vs);
      pipe_test_stall(pk->vs, nullptr);
      if (!pre_raster_stage(pk, &stage)) return VK_NULL_HANDLE;
      clip.negativeOneToOne = pk->minus_w;
      // Without the chained struct Vulkan uses its default, the first vertex.
      rs.pNext = g_pipe.pv_last ? &pv : nullptr;
      rs.depthClampEnable = pk->clamp;
      rs.polygonMode = (VkPolygonMode)pk->poly_mode;
      rs.lineWidth = 1.0f;
      ci.stageCount = 1;
      ci.pStages = &stage.st;
      ci.pViewportState = &vp;
      ci.pRasterizationState = &rs;
      break;
    }
    case LIB_FRAGMENT: {
      const FsKey *fk = static_cast<const FsKey *>(key);
      if (trace_on()) trace("fs", fk->fs);
      pipe_test_stall(nullptr, fk->fs);
      // A null fragment shader is valid: the library then has no stage and carries only the
      // multisample and depth-stencil state.
      if (fk->fs) {
        if (!fragment_stage(fk, &stage)) return VK_NULL_HANDLE;
        ci.stageCount = 1;
        ci.pStages = &stage.st;
      }
      // The fragment output case sets the same two values from its own key. lib_keys copies both
      // from one graphics key, so the two libraries agree when linked.
      ms.rasterizationSamples = sample_bits(fk->samples);
      ms.alphaToCoverageEnable = fk->a2c;
      ci.pMultisampleState = &ms;
      ci.pDepthStencilState = &ds;
      break;
    }
    case LIB_FRAGMENT_OUTPUT: {
      const FoKey *ok = static_cast<const FoKey *>(key);
      // Clamped to the size of att and formats.
      const u32 n = ok->n_color < 8 ? ok->n_color : 8;
      for (u32 i = 0; i < n; i++) {
        VkPipelineColorBlendAttachmentState &a = att[i];
        a.blendEnable = (ok->blend_en >> i) & 1;
        a.srcColorBlendFactor = (VkBlendFactor)ok->blend[i][0];
        a.dstColorBlendFactor = (VkBlendFactor)ok->blend[i][1];
        a.colorBlendOp = (VkBlendOp)ok->blend[i][2];
        a.srcAlphaBlendFactor = (VkBlendFactor)ok->blend[i][3];
        a.dstAlphaBlendFactor = (VkBlendFactor)ok->blend[i][4];
        a.alphaBlendOp = (VkBlendOp)ok->blend[i][5];
        // Four mask bits per attachment: with wmask 0xF0, attachment 0 writes nothing and
        // attachment 1 writes all four channels.
        a.colorWriteMask = (ok->wmask >> (4 * i)) & 0xF;
        formats[i] = (VkFormat)ok->color[i];
      }
      cb.logicOpEnable = ok->logic_op != 0;
      // Stored one above Vulkan's value so that 0 can mean off: 4 becomes 3, VK_LOGIC_OP_COPY.
      cb.logicOp = ok->logic_op ? (VkLogicOp)(ok->logic_op - 1) : VK_LOGIC_OP_COPY;
      cb.attachmentCount = n;
      cb.pAttachments = att;
      ms.rasterizationSamples = sample_bits(ok->samples);
      ms.alphaToCoverageEnable = ok->a2c;
      rend.colorAttachmentCount = n;
      rend.pColorAttachmentFormats = formats;
      rend.depthAttachmentFormat = (VkFormat)ok->depth;
      rend.stencilAttachmentFormat = (VkFormat)ok->stencil;
      ci.pColorBlendState = &cb;
      ci.pMultisampleState = &ms;
      break;
    }
    default:
      return VK_NULL_HANDLE;
  }

  VkPipeline out = VK_NULL_HANDLE;
  if (vkCreateGraphicsPipelines(g_pipe.device, g_pipe.cache, 1, &ci, nullptr, &out) != VK_SUCCESS) return VK_NULL_HANDLE;
  return out;
}
