// Stand-in until background builds land: every miss is entered unbuilt.
#include "gfx/vk/pipe/reg/pipe_int.h"

// Serves graphics pipelines without any workers: a lookup finds the entry or creates it on the
// calling thread under the registry lock. The remaining entry points do nothing or report zero.
AsyncBuilds g_async;
PlatCond work_cv;
PlatCond done_cv;

void vk_pipeline_async_enable(void) {}

VkPipeline pipe_graphics(const VkPipeState *s, const VkPipeInfo **info, int, int *pending, u32, int) {
  if (info) *info = nullptr;
  // Stays 0 on every path, since no build is left running that a caller could come back for.
  if (pending) *pending = 0;
  if (!s->vs || !ensure_init()) return VK_NULL_HANDLE;
  GKey k;
  gkey_fill(s, &k);
  u64 h = key_hash(&k, sizeof k);
  plat_mutex_lock(&g_pipe.lock);
  Pipe *p = pipe_find(&k, sizeof k, h);
  int queued = 0;
  if (!p) p = pipe_miss(s, &k, h, PIPE_MISS_SYNC, &queued);
  VkPipeline out = p ? p->info.pipeline : VK_NULL_HANDLE;
  if (p && info) *info = &p->info;
  plat_mutex_unlock(&g_pipe.lock);
  return out;
}

VkPipeline vk_pipeline_graphics_async(const VkPipeState *s, const VkPipeInfo **info, int *pending, u32 wait_ms) {
  return pipe_graphics(s, info, 0, pending, wait_ms, 0);
}
VkPipeline vk_pipeline_graphics_async_low(const VkPipeState *s, const VkPipeInfo **info, int *pending) {
  return pipe_graphics(s, info, 0, pending, 0, 1);
}

// Whatever create_graphics returns goes into the entry, null included, with neither layout nor
// bindings. The mode is ignored and *queued is always 0.
Pipe *pipe_miss(const VkPipeState *s, const GKey *k, u64 h, int, int *queued) {
  *queued = 0;
  return pipe_add(k, sizeof *k, h, create_graphics(s, k, nullptr, 0), nullptr, nullptr,
                  VK_PIPELINE_BIND_POINT_GRAPHICS, 0);
}
void job_lower(Job *) {}
void workers_drain(void) {}
void vk_pipeline_async_busy(int *inflight, int *building) {
  *inflight = 0;
  *building = 0;
}
void lib_wait(const VkPipeState *, const GKey *, Layout *, u64) {}
