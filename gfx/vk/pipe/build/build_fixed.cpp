// Fixed-function state of graphics and mesh pipelines from their key (everything else is
// dynamic), and their timed creation.
#include "core/base/cfg.h"
#include "core/diag/perf.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/pipe/build/build_int.h"

// Turns a pipeline key into the fixed-function part of a graphics pipeline create info and makes
// the creation call under a timer. gfx_fixed_fill writes the states into a record the caller owns,
// gfx_fixed_info points a create info at that record, and build_graphics_timed consumes the result
// once stages and flags are added. The record therefore has to stay alive and in place until
// creation returns. Statistics flags stay zero unless a device context exists and reports
// executable statistics.
int exec_stats_on(void) {
  const VkCtx *c = vk_ctx();
  return c && c->has_exec_stats;
}

VkPipelineCreateFlags stats_flags(void) {
  if (!exec_stats_on()) return 0;
  VkPipelineCreateFlags f = VK_PIPELINE_CREATE_CAPTURE_STATISTICS_BIT_KHR;
  const char *isa = cfg_get("KZV_SPEC_ISA");
  // Internal representations can be queried only from a pipeline created with this bit, so the
  // setting matters here as well as when a dump is made.
  if (isa) f |= VK_PIPELINE_CREATE_CAPTURE_INTERNAL_REPRESENTATIONS_BIT_KHR;
  return f;
}

void gfx_fixed_fill(const GKey *k, GfxFixed *f) {
  *f = GfxFixed{};
  f->clip = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_DEPTH_CLIP_CONTROL_CREATE_INFO_EXT};
  // True clips depth to -w..w as OpenGL does, false to Vulkan's own 0..w.
  f->clip.negativeOneToOne = k->minus_w ? VK_TRUE : VK_FALSE;
  f->vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  f->vp.pNext = &f->clip;

  f->raster = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  f->raster.depthClampEnable = k->clamp ? VK_TRUE : VK_FALSE;
  f->raster.polygonMode = (VkPolygonMode)k->poly_mode;
  f->raster.lineWidth = 1.0f;
  // Vulkan takes the first vertex as the provoking one by default, so the extension structure is
  // chained only when the last is wanted.
  if (g_pipe.pv_last) {
    f->provoking = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_PROVOKING_VERTEX_STATE_CREATE_INFO_EXT};
    f->provoking.provokingVertexMode = VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT;
    f->raster.pNext = &f->provoking;
  }

  f->ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  // Zero is not a valid sample count bit, so a key without a count means one sample.
  f->ms.rasterizationSamples = (VkSampleCountFlagBits)(k->samples ? k->samples : 1);
  f->ms.alphaToCoverageEnable = k->a2c ? VK_TRUE : VK_FALSE;

  f->ds = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  f->ds.maxDepthBounds = 1.0f;

  // att and color hold 8 entries; a larger count in the key is cut to fit them.
  const u32 n = k->n_color > 8 ? 8 : k->n_color;
  for (u32 i = 0; i < n; ++i) {
    VkPipelineColorBlendAttachmentState &a = f->att[i];
    a.blendEnable = (k->blend_en >> i) & 1 ? VK_TRUE : VK_FALSE;
    a.srcColorBlendFactor = (VkBlendFactor)k->blend[i][0];
    a.dstColorBlendFactor = (VkBlendFactor)k->blend[i][1];
    a.colorBlendOp = (VkBlendOp)k->blend[i][2];
    a.srcAlphaBlendFactor = (VkBlendFactor)k->blend[i][3];
    a.dstAlphaBlendFactor = (VkBlendFactor)k->blend[i][4];
    a.alphaBlendOp = (VkBlendOp)k->blend[i][5];
    // Four mask bits per attachment: attachment 2 reads bits 8 to 11, so a wmask of 0xF00 enables
    // all its channels and none of attachment 0's.
    a.colorWriteMask = (k->wmask >> (4 * i)) & 0xF;
    f->color[i] = (VkFormat)k->color[i];
  }
  f->cb = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  f->cb.logicOpEnable = k->logic_op ? VK_TRUE : VK_FALSE;
  // The key stores the operation plus one so that zero can mean off: 1 gives VK_LOGIC_OP_CLEAR
  // (0), 4 gives VK_LOGIC_OP_COPY (3).
  f->cb.logicOp = k->logic_op ? (VkLogicOp)(k->logic_op - 1) : VK_LOGIC_OP_COPY;
  f->cb.attachmentCount = n;
  f->cb.pAttachments = f->att;

  f->rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  f->rendering.colorAttachmentCount = n;
  f->rendering.pColorAttachmentFormats = f->color;
  f->rendering.depthAttachmentFormat = (VkFormat)k->depth;
  f->rendering.stencilAttachmentFormat = (VkFormat)k->stencil;
}

VkGraphicsPipelineCreateInfo gfx_fixed_info(const GfxFixed *f, const VkPipelineDynamicStateCreateInfo *dyn,
                                            const Layout *l) {
  VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  ci.pNext = &f->rendering;
  ci.pViewportState = &f->vp;
  ci.pRasterizationState = &f->raster;
  ci.pMultisampleState = &f->ms;
  ci.pDepthStencilState = &f->ds;
  ci.pColorBlendState = &f->cb;
  ci.pDynamicState = dyn;
  ci.layout = l->layout;
  return ci;
}

VkPipeline build_graphics_timed(const VkGraphicsPipelineCreateInfo *ci, VkResult *r) {
  PFN_vkCreateGraphicsPipelines create =
      vk_pipe_build_hooks.create_graphics ? vk_pipe_build_hooks.create_graphics : vkCreateGraphicsPipelines;
  VkPipeline pipe = VK_NULL_HANDLE;
  const u64 t0 = perf_begin();
  *r = create(g_pipe.device, g_pipe.cache, 1, ci, nullptr, &pipe);
  // The timer stops before the result is looked at, so failed creations are timed too, though only
  // successes are counted.
  perf_end(PERF_PIPE, t0);
  if (*r != VK_SUCCESS) return VK_NULL_HANDLE;
  vk_pipe_hooks.perf_count(PIPE_PERF_BUILT);
  return pipe;
}
