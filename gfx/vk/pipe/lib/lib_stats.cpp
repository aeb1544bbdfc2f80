// The library statistics lines written with the pipeline cache.
#include "core/base/host.h"
#include "gfx/vk/pipe/lib/lib_int.h"

namespace {
// Writes the library counters to the log. lib_stats_log copies both structs under the shared lock
// and formats them after releasing it, so the lines agree with each other and logging holds up no
// builder. With a count of 0 the average is 0.0, which avoids a division by zero.
double avg(double total, u64 n) { return n ? total / (double)n : 0.0; }
}  // namespace

void lib_stats_log(void) {
  plat_mutex_lock_shared(&g_pipe.lock);
  const LibStats g = g_pipe.g;
  // This also copies the queue's job pointers, but only the counters may be used once the lock is
  // released, since a worker can take and free those jobs.
  const LibQueue u = g_libq;
  plat_mutex_unlock_shared(&g_pipe.lock);
  typedef unsigned long long ull;
  rt_log("vk_pipeline: gpl: %llu fast links (%llu by workers; avg %.2f ms, max %.2f ms, %llu failed), %llu draws "
         "lookups found shader libraries missing (left to a worker), %llu optimised pipelines swapped in (%llu "
         "queued low after their fast link), %llu drawing-thread links over 5 ms; %llu waiting draws built their "
         "libraries (avg %.2f ms, max %.2f ms)",
         (ull)g.links, (ull)g.wlinks, avg(g.link_ms, g.links), g.link_max, (ull)g.link_fail, (ull)g.defer,
         (ull)g.swaps, (ull)g.requeued, (ull)g.slow, (ull)g.dlinks, avg(g.dlink_ms, g.dlinks), g.dlink_max);
  if (u.queued || u.waits)
    rt_log("vk_pipeline: gpl: library jobs for waiting draws: %llu queued, %llu built by a worker, %llu by a helper "
           "thread (no worker free), %llu waits ended at their limit",
           (ull)u.queued, (ull)u.by_worker, (ull)u.stolen, (ull)u.timeouts);
  // In the order of the LIB_ kinds, which index the arrays below.
  static const char *const kinds[4] = {"vertex input", "pre-rasterization", "fragment shader", "fragment output"};
  for (int i = 0; i < 4; i++)
    rt_log("vk_pipeline: gpl: %s libraries %llu (avg %.2f ms, max %.2f ms)", kinds[i], (ull)g.lib_n[i],
           avg(g.lib_ms[i], g.lib_n[i]), g.lib_max[i]);
}
