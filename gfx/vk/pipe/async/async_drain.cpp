// The end of background work at shutdown: queued low and library work is dropped, the rest
// finishes.
#include <cstdlib>

#include "gfx/vk/pipe/async/async_int.h"

void workers_drain(void) {
  plat_mutex_lock(&g_pipe.lock);
  prebuild_stop_loading();
  while (Job *j = job_pop_low()) {
    j->p->building = 0;
    j->p->job = nullptr;
    g_async.inflight--;
    if (j->prebuild) prebuild_dropped();
    free(j);
  }
  while (LibJob *lj = lib_queue_take()) {
    lj->b->building = 0;
    lj->b->job = nullptr;
    free(lj);
  }
  if (!g_async.inflight) plat_cond_broadcast(&g_async.idle);
  plat_cond_broadcast(&done_cv);
  while (g_async.inflight) plat_cond_wait(&g_async.idle, &g_pipe.lock);
  while (g_libq.running || g_libq.helpers) plat_cond_wait(&done_cv, &g_pipe.lock);
  plat_mutex_unlock(&g_pipe.lock);
}
