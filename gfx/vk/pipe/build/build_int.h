// Inner parts of pipeline creation, and the replaceable calls its tests use.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstddef>

#include "gfx/vk/pipe/reg/pipe_int.h"

enum : u32 {
  SOLID_SPV_WORDS = 88,
  PIPE_SPEC_FIRST_ID = 0x7ff0,  // specialisation constant of a dispatch's first value
};

// The fragment shader that draws every fragment magenta, (1, 0, 1, 1), into colour outputs 0
// and 1 (KZV_FS_SOLID).
extern const u32 solid_spv[SOLID_SPV_WORDS];

// The Vulkan calls creation goes through. Tests replace them to see what is passed where the
// driver cannot show it; null members call Vulkan.
struct VkPipeBuildHooks {
  PFN_vkCreateGraphicsPipelines create_graphics;
  PFN_vkCreateComputePipelines create_compute;
  void (*sleep_ms)(u32 ms);
  // The executable-statistics entry points, used in place of the device's when exec_props is set.
  PFN_vkGetPipelineExecutablePropertiesKHR exec_props;
  PFN_vkGetPipelineExecutableStatisticsKHR exec_stats;
  PFN_vkGetPipelineExecutableInternalRepresentationsKHR exec_irs;
};
extern VkPipeBuildHooks vk_pipe_build_hooks;
void vk_pipe_build_hooks_reset(void);

// FNV-1a-64 over the bytes of n words.
u64 spirv_fnv1a(const u32 *w, size_t n);
// The fragment shader of this unpatched code is replaced by the solid one (KZV_FS_SOLID).
int fs_solid_wanted(const u32 *w, size_t n);

// Logs a line once per process: the first caller with *flag clear logs.
#define BUILD_LOG_ONCE(flag, ...)                                   \
  do {                                                              \
    if (!(flag).exchange(true, std::memory_order_relaxed)) rt_log(__VA_ARGS__); \
  } while (0)

// The once-per-process log flags of creation (the SPIR-V rewrites log their own failures).
struct BuildOnce {
  std::atomic<bool> varying_type, first_mesh;
};
extern BuildOnce build_once;

// Settings read once, and the once-per-process logs, start over (tests).
void build_test_reset(void);
// The KZV_PIPE_STALL parse starts over.
void stall_forget(void);
// The statistics entry points are fetched again.
void stats_forget(void);

// Fixed-function state shared by graphics and mesh pipelines, filled from a key. Pointers inside
// point into the record itself: it must not be copied after gfx_fixed_fill.
struct GfxFixed {
  VkPipelineViewportDepthClipControlCreateInfoEXT clip;
  VkPipelineViewportStateCreateInfo vp;
  VkPipelineRasterizationProvokingVertexStateCreateInfoEXT provoking;
  VkPipelineRasterizationStateCreateInfo raster;
  VkPipelineMultisampleStateCreateInfo ms;
  VkPipelineDepthStencilStateCreateInfo ds;
  VkPipelineColorBlendAttachmentState att[8];
  VkPipelineColorBlendStateCreateInfo cb;
  VkFormat color[8];
  VkPipelineRenderingCreateInfo rendering;
};
void gfx_fixed_fill(const GKey *k, GfxFixed *f);
// A create info over f's states, the dynamic states dyn and l's pipeline layout; the caller adds
// stages, vertex states and flags.
VkGraphicsPipelineCreateInfo gfx_fixed_info(const GfxFixed *f, const VkPipelineDynamicStateCreateInfo *dyn,
                                            const Layout *l);

// Creates one graphics pipeline with the registry's cache, timed as pipeline work; a success is
// counted among the pipelines built. Null on failure, with the result in *r.
VkPipeline build_graphics_timed(const VkGraphicsPipelineCreateInfo *ci, VkResult *r);

// Pipeline creation flags of executable statistics and internal representations.
VkPipelineCreateFlags stats_flags(void);
// Executable statistics are on for this device.
int exec_stats_on(void);

// One shader stage: module, entry "main", pinned when its stage should be.
void stage_fill(VkPipelineShaderStageCreateInfo *st, VkPipelineShaderStageRequiredSubgroupSizeCreateInfo *rq,
                VkShaderStageFlagBits bit, VkShaderModule m, const u32 *w, size_t words);

// The mesh pipeline of a key with meshp (part of create_graphics).
VkPipeline create_mesh(const VkPipeState *s, const GKey *k, Layout *l);
// The registry's dynamic states without those of vertex input and assembly, made once.
void mesh_dyn_list(const VkDynamicState **d, u32 *n);
// The mesh list is made again on next use.
void mesh_dyn_forget(void);
