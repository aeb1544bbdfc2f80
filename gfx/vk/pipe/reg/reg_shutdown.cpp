// The self tests' shutdown: every pipeline, library, layout and the cache go; a later lookup
// initialises again.
#include <cstdlib>

#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/pipe/reg/pipe_int.h"

// Empties the registry and returns it to its uninitialised state. Workers are drained and the data
// saved before the lock is taken; then the device is left to go idle, since pipelines in use must
// not be destroyed. The ready flag falls last, under the lock.
void vk_pipeline_shutdown(void) {
  PipeGlobals &P = g_pipe;
  if (!P.ready.load(std::memory_order_acquire)) return;
  workers_drain();
  vk_pipeline_save();
  plat_mutex_lock(&g_pipe.lock);
  if (!P.ready.load(std::memory_order_acquire)) {
    plat_mutex_unlock(&g_pipe.lock);
    return;
  }
  const VkDevice d = P.device;
  vk_hooks.wait_device_idle(d);
  for (Pipe *&head : pipe_table) {
    Pipe *p = head;
    head = nullptr;
    while (p) {
      Pipe *next = p->next;
      // fast and info.pipeline can be the same handle, which must be destroyed only once.
      if (p->fast && p->fast != p->info.pipeline) vkDestroyPipeline(d, p->fast, nullptr);
      if (p->info.pipeline) vkDestroyPipeline(d, p->info.pipeline, nullptr);
      free(p->bindings);
      free(p);
      p = next;
    }
  }
  libs_destroy();
  layouts_destroy();
  pipe_cache_destroy();
  P.cache = VK_NULL_HANDLE;
  g_pipe.stats = VkPipeStats{};
  layout_stats.layouts = 0;
  layout_stats.push_layouts = 0;
  layout_stats.dyn_over = 0;
  P.ready.exchange(0, std::memory_order_acq_rel);
  plat_mutex_unlock(&g_pipe.lock);
}
