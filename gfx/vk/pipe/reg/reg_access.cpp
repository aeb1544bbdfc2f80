// What the draw code, presentation and diagnostics read of the registry.
#include "gfx/vk/pipe/reg/pipe_int.h"

std::atomic<u64> vk_pipeline_swap_gen{0};

// ensure_init must come first, since it writes the settled flags; after that they are read without
// the lock. If it fails, the answer is 0.
int vk_pipeline_vertex_input_dynamic(void) { return ensure_init() ? g_pipe.dyn_vi : 0; }

PFN_vkCmdPushDescriptorSetKHR vk_pipeline_push_fn(void) { return ensure_init() ? g_pipe.push : nullptr; }

PFN_vkCmdPushDescriptorSetWithTemplateKHR vk_pipeline_push_tpl_fn(void) {
  // Null also when templates are not in use, so callers need a path without them.
  return ensure_init() && g_pipe.tpl ? g_pipe.tpl_push : nullptr;
}

PFN_vkUpdateDescriptorSetWithTemplate vk_pipeline_update_tpl_fn(void) {
  return ensure_init() && g_pipe.tpl ? g_pipe.tpl_update : nullptr;
}

int vk_pipeline_draw_cache(void) { return ensure_init() ? g_pipe.draw_cache : 0; }

// The caller gets a pointer into the registry's own array, not a copy. On failure the pointer is
// still set but the count is 0.
void vk_pipeline_dyn_list(const VkDynamicState **d, u32 *n, int *pv_last) {
  const int ok = ensure_init();
  *d = g_pipe.dyn;
  *n = ok ? g_pipe.n_dyn : 0;
  *pv_last = ok ? g_pipe.pv_last : 0;
}

void vk_pipeline_stats(VkPipeStats *out) {
  // The lock covers only the copy. The layout counters are atomics read after it, so they may be
  // slightly newer than the rest.
  plat_mutex_lock_shared(&g_pipe.lock);
  *out = g_pipe.stats;
  plat_mutex_unlock_shared(&g_pipe.lock);
  // The layout counters are kept by the layouts themselves.
  out->layouts = layout_stats.layouts.load(std::memory_order_relaxed);
  out->push_layouts = layout_stats.push_layouts.load(std::memory_order_relaxed);
  out->dyn_over = layout_stats.dyn_over.load(std::memory_order_relaxed);
}
