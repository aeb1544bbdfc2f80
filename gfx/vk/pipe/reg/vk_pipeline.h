// Vulkan pipelines for the replay: the process-wide table of pipelines a draw or dispatch binds,
// background builds, the pipeline cache and the boot prewarm.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>

#include "gfx/vk/pipe/layout/vk_layout.h"
#include "gfx/vk/pipe/state/vk_pipe_state.h"
#include "gfx/vk/pipe/store/gfx_shader.h"
#include "platform/plat_types.h"

// What a draw or dispatch binds with; a pointer into the table entry, valid until shutdown.
struct VkPipeInfo {
  VkPipeline pipeline;  // null while not built or after a failed build
  VkPipelineLayout layout;
  VkDescriptorSetLayout set_layout;  // set 0
  int push;                          // set 0 is a push-descriptor set
  VkPipelineBindPoint bind_point;    // graphics or compute
  u32 n_bindings;
  const VkPipeBinding *bindings;
  u32 vs_inputs;  // input locations of the vertex shader; 0 for compute
  VkDescriptorSetLayout set_layout1;  // second set of stage-independent layouts, else null
  int push1;
  u32 n_sets;  // 1, or 2 with set_layout1
  VkDescriptorUpdateTemplate tpl[2];
};

struct VkPipeStats {
  u64 graphics;       // graphics pipelines built
  u64 compute;
  u64 failures;
  u64 hits;           // lookups that found a built entry
  u64 layouts;
  u64 push_layouts;
  u64 dyn_over;
  u64 async_built;    // built by a worker
  u64 pending_skips;  // draws skipped while their pipeline was building
};

// Initialises the registry once; 1 when ready, 0 when the Vulkan device cannot be brought up.
int ensure_init(void);

int vk_pipeline_vertex_input_dynamic(void);
PFN_vkCmdPushDescriptorSetKHR vk_pipeline_push_fn(void);
PFN_vkCmdPushDescriptorSetWithTemplateKHR vk_pipeline_push_tpl_fn(void);
PFN_vkUpdateDescriptorSetWithTemplate vk_pipeline_update_tpl_fn(void);
int vk_pipeline_draw_cache(void);
// Raised each time an optimised pipeline takes the place of a record's fast-linked one: what was
// recorded before keeps naming the fast one, which stays alive until shutdown.
extern std::atomic<u64> vk_pipeline_swap_gen;
// The dynamic-state list every graphics pipeline shares, its length, whether the last vertex
// provokes.
void vk_pipeline_dyn_list(const VkDynamicState **d, u32 *n, int *pv_last);
void vk_pipeline_stats(VkPipeStats *out);
// Drains the workers, saves, destroys every pipeline, library, layout and the cache; a later
// ensure_init starts over. For the self tests.
void vk_pipeline_shutdown(void);

// The translations that need the device's answers.
void vk_pipeline_answers(const VkPipeState *s, int stage, GfxShaderAnswers *a);
u32 vk_pipeline_target_wmask(const VkPipeState *s, int i);
// Records the draw's dynamic state through the recorder forms.
void vk_pipeline_set_dynamic(VkCommandBuffer cb, const VkPipeState *s);

// Background builds: turned on by the boot (not in screenshot runs) and the capture replay.
void vk_pipeline_async_enable(void);
// The pipeline of a draw. info (may be null) receives the entry's record unless the call ends
// pending; pending (may be null) is 1 while the pipeline is building and the draw is skipped.
// Null with pending 0: no pipeline can be made for this state.
VkPipeline vk_pipeline_graphics_async(const VkPipeState *s, const VkPipeInfo **info, int *pending, u32 wait_ms);
// The same without waiting; a new build is queued at low priority.
VkPipeline vk_pipeline_graphics_async_low(const VkPipeState *s, const VkPipeInfo **info, int *pending);
void vk_pipeline_async_busy(int *inflight, int *building);

// The compute pipeline of cs, specialised with first at constant id 0x7ff0 when non-zero.
VkPipeline vk_pipeline_compute_first(GfxShader *cs, u32 first, const VkPipeInfo **info);
VkPipeline vk_pipeline_compute(GfxShader *cs, const VkPipeInfo **info);
// A shader module from SPIR-V words after the registry's fix-ups; null on failure.
VkShaderModule make_module(const u32 *w, size_t words);

// Flushes the pipeline keys, logs library statistics, writes the pipeline cache; nothing before
// the registry is ready.
void vk_pipeline_save(void);
// Called on every present: starts the autosave thread once the registry is ready.
void vk_pipeline_autosave(void);
// Builds the pipelines earlier runs used (the boot waits for it).
void vk_pipeline_prewarm(void);
