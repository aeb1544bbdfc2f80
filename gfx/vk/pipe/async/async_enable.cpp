// The switch of background builds, the shared queue state and the answers the builds ask for.
#include <cstring>

#include "core/base/cfg.h"
#include "gfx/vk/pipe/async/async_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_sys.h"

// Holds the shared state of background builds and the hook table through which they reach pipeline
// creation, linking, the clock and the machine's size. Enabling sets both switches under the
// registry lock, so lookups see them change together.
AsyncBuilds g_async;
PlatCond work_cv;
PlatCond done_cv;

namespace {
float mem_total_plat(void) {
  float used = 0, total = 0, proc = 0;
  plat_mem_info(&used, &total, &proc);
  return total;
}
u64 now_plat(void) { return plat_now_ns() / 1000000; }
}  // namespace

AsyncHooks async_hooks = {create_graphics, gpl_link, plat_cpu_count, mem_total_plat, now_plat};
void async_hooks_reset(void) { async_hooks = {create_graphics, gpl_link, plat_cpu_count, mem_total_plat, now_plat}; }

u64 async_now_ms(void) { return async_hooks.now_ms(); }

void vk_pipeline_async_enable(void) {
  const char *wait = cfg_value("KZV_PIPE_WAIT");
  const char *sync = cfg_get("KZV_PIPE_SYNC");
  // Unset, empty or "0" leaves background builds on; another value turns them off.
  int on = !(sync && sync[0] && strcmp(sync, "0") != 0);
  plat_mutex_lock(&g_pipe.lock);
  g_libq.on = strcmp(wait, "draw") != 0;
  g_async.on = on;
  plat_mutex_unlock(&g_pipe.lock);
}

void vk_pipeline_async_busy(int *inflight, int *building) {
  plat_mutex_lock_shared(&g_pipe.lock);
  // A worker counts as idle while it sleeps on work_cv, so 3 threads with 2 idle report 1.
  int busy = g_async.threads - g_libq.idle;
  *inflight = (int)g_async.inflight;
  *building = busy > 0 ? busy : 0;
  plat_mutex_unlock_shared(&g_pipe.lock);
}
