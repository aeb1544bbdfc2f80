// The capture pipelines: a draw's vertex shader, patched to write its clip-space positions into
// transform-feedback buffer 0, with nothing rasterised. They share the game pipelines' layout and
// dynamic state, so the draw's bindings and state serve the re-run unchanged. Each combination of
// shader, layout and pass formats is built once; a refusal is remembered as null.
#include <cstdlib>

#include "gfx/present/mv/mv_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/reg/vk_pipeline.h"
#include "platform/plat_thread.h"

namespace {

enum : int { MAX_PIPES = 1024 };

struct Entry {
  const void *vs;
  VkPipelineLayout lay;
  u64 fmt;
  VkPipeline p;
};

struct Pipes {
  PlatMutex lock;  // held while a pipeline is built, so that no combination is built twice
  Entry e[MAX_PIPES] GUARDED_BY(lock);
  std::atomic<int> n;  // written under lock
};
Pipes P;

u64 fnv(u64 h, u64 w) { return (h ^ w) * 0x100000001b3ull; }

u64 pass_hash(const VkMvView *v, int minus_w) {
  u64 h = 0xcbf29ce484222325ull;
  h = fnv(h, v->ncolor);
  h = fnv(h, (u64)v->pass_depth);
  h = fnv(h, (u64)v->pass_stencil);
  h = fnv(h, 2ull * v->pass_samples + (u64)(minus_w ? 1 : 0));
  for (u32 i = 0; i < v->ncolor && i < 8; i++) h = fnv(h, (u64)v->pass_color[i]);
  return h;
}

VkPipeline build(const VkMvView *v, const void *vs, VkPipelineLayout lay, int minus_w) {
  const VkDynamicState *dyn = nullptr;
  u32 ndyn = 0;
  int pv_last = 0;
  mv_seams.dyn_list(&dyn, &ndyn, &pv_last);
  int dyn_vi = 0, dyn_vp_count = 0;
  for (u32 i = 0; i < ndyn; i++) {
    dyn_vi |= dyn[i] == VK_DYNAMIC_STATE_VERTEX_INPUT_EXT;
    dyn_vp_count |= dyn[i] == VK_DYNAMIC_STATE_VIEWPORT_WITH_COUNT;
  }
  if (!dyn_vi) return VK_NULL_HANDLE;
  size_t nwords = 0;
  const u32 *words = mv_seams.vs_spirv(vs, &nwords);
  if (!words || nwords <= 5) return VK_NULL_HANDLE;
  size_t pn = 0;
  u32 *patched = mv_xfb_patch(words, nwords, &pn);
  if (!patched) return VK_NULL_HANDLE;
  // Modules get the pipeline registry's fix-ups, so the registry must be up.
  VkShaderModule m = ensure_init() ? make_module(patched, pn) : VK_NULL_HANDLE;
  free(patched);
  if (!m) return VK_NULL_HANDLE;

  VkPipelineShaderStageCreateInfo st{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  st.stage = VK_SHADER_STAGE_VERTEX_BIT;
  st.module = m;
  st.pName = "main";
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportDepthClipControlCreateInfoEXT clip{
      VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_DEPTH_CLIP_CONTROL_CREATE_INFO_EXT};
  clip.negativeOneToOne = minus_w ? VK_TRUE : VK_FALSE;
  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  vp.pNext = &clip;
  // With the counts dynamic, as the game's pipelines have them, the counts given here must be 0.
  vp.viewportCount = vp.scissorCount = dyn_vp_count ? 0 : 1;
  VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  rs.lineWidth = 1.0f;
  // Nothing is drawn even where the state is not dynamic.
  rs.rasterizerDiscardEnable = VK_TRUE;
  VkPipelineRasterizationProvokingVertexStateCreateInfoEXT pv{
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_PROVOKING_VERTEX_STATE_CREATE_INFO_EXT};
  if (pv_last) {
    pv.provokingVertexMode = VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT;
    rs.pNext = &pv;
  }
  VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = (VkSampleCountFlagBits)(v->pass_samples ? v->pass_samples : 1);
  VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  const u32 nc = v->ncolor > 8 ? 8 : v->ncolor;
  VkPipelineColorBlendAttachmentState att[8] = {};
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = nc;
  cb.pAttachments = att;
  VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dy.dynamicStateCount = ndyn;
  dy.pDynamicStates = dyn;
  VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  ri.colorAttachmentCount = nc;
  ri.pColorAttachmentFormats = v->pass_color;
  ri.depthAttachmentFormat = v->pass_depth;
  ri.stencilAttachmentFormat = v->pass_stencil;
  VkGraphicsPipelineCreateInfo gi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  gi.pNext = &ri;
  gi.stageCount = 1;
  gi.pStages = &st;
  gi.pInputAssemblyState = &ia;
  gi.pViewportState = &vp;
  gi.pRasterizationState = &rs;
  gi.pMultisampleState = &ms;
  gi.pDepthStencilState = &ds;
  gi.pColorBlendState = &cb;
  gi.pDynamicState = &dy;
  gi.layout = lay;
  VkCtx *c = vk_ctx();
  VkPipeline p = VK_NULL_HANDLE;
  if (c && vkCreateGraphicsPipelines(c->device, VK_NULL_HANDLE, 1, &gi, nullptr, &p) != VK_SUCCESS)
    p = VK_NULL_HANDLE;
  if (c) vkDestroyShaderModule(c->device, m, nullptr);
  return p;
}

}  // namespace

VkPipeline mv_capture_pipeline(const VkMvView *v, const void *vs, VkPipelineLayout lay, int minus_w) {
  const u64 fmt = pass_hash(v, minus_w);
  plat_mutex_lock(&P.lock);
  const int n = P.n.load(std::memory_order_relaxed);
  for (int i = 0; i < n; i++) {
    const Entry &e = P.e[i];
    if (e.vs == vs && e.lay == lay && e.fmt == fmt) {
      VkPipeline p = e.p;
      plat_mutex_unlock(&P.lock);
      return p;
    }
  }
  VkPipeline p = VK_NULL_HANDLE;
  if (n < MAX_PIPES) {
    p = build(v, vs, lay, minus_w);
    P.e[n] = Entry{vs, lay, fmt, p};
    P.n.store(n + 1, std::memory_order_relaxed);
  }
  plat_mutex_unlock(&P.lock);
  return p;
}

int mv_capture_npipes(void) { return P.n.load(std::memory_order_relaxed); }

void mv_capture_release(void) {
  VkCtx *c = vk_ctx();
  plat_mutex_lock(&P.lock);
  const int n = P.n.load(std::memory_order_relaxed);
  for (int i = 0; i < n; i++)
    if (c && P.e[i].p) vkDestroyPipeline(c->device, P.e[i].p, nullptr);
  P.n.store(0, std::memory_order_relaxed);
  plat_mutex_unlock(&P.lock);
}
