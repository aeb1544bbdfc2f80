// The prewarm's jobs: the "pipe prewarm" threads that build the low queue, and the accounting of
// prebuild jobs wherever they finish.
#include <cstdlib>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/pipe/keys/keys_int.h"
#include "platform/plat_clock.h"

namespace {

double now_ms(void) { return (double)plat_now_ns() / 1e6; }

}  // namespace

void warm_builder(void *arg) {
  int index = (int)(intptr_t)arg;
  plat_mutex_lock(&g_pipe.lock);
  while (Job *j = job_pop_low()) {
    j->low = 0;
    // Beyond the indices of the pipe workers, so that no worker takes it for its own.
    j->worker = 4 + index;
    plat_mutex_unlock(&g_pipe.lock);
    VkPipeline pipeline = create_graphics(&j->s, &j->k, j->l, j->fs_off);
    plat_mutex_lock(&g_pipe.lock);
    job_finish(j, pipeline, 0);
  }
  plat_mutex_unlock(&g_pipe.lock);
}

void prebuild_report(const Job *j, int ok) {
  if (ok)
    g_keys.built++;
  else
    g_keys.failed++;
  g_keys.promoted += j->demanded;
  if (g_keys.left) g_keys.left--;
  if (!g_keys.left && !g_keys.loading)
    rt_log("vk_pipeline: prebuild done: %u built, %u failed, %u asked for by a draw first; %.0f ms after the device "
           "was ready",
           g_keys.built, g_keys.failed, g_keys.promoted, now_ms() - g_keys.t0);
}

void prebuild_dropped(void) {
  if (g_keys.left) g_keys.left--;
}

void prebuild_stop_loading(void) { g_keys.loading = 0; }

void prebuild_start(void) {
  plat_mutex_lock(&g_pipe.lock);
  if (g_keys.file_n && !g_keys.warm) {
    rt_log("vk_pipeline: prebuild off%s; %zu records not built",
           cfg_bool("KZV_PIPE_PREBUILD") ? " (no boot prewarm)" : " (KZV_PIPE_PREBUILD=0)", g_keys.file_n);
    free(g_keys.file);
    g_keys.file = nullptr;
    g_keys.file_n = 0;
  }
  plat_mutex_unlock(&g_pipe.lock);
}
