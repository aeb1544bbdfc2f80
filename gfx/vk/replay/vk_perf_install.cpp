// The statistics hub's entries in the back end's hook records: the replay thread, fence waits,
// replay time, GPU timing and its provider, the pipeline counters, and the video memory the
// overlay shows.
#include "core/diag/perf.h"
#include "core/diag/perf_count.h"
#include "core/diag/perfmon.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/pipe/reg/pipe_int.h"
#include "gfx/vk/replay/vk_backend.h"

namespace {

// The pipeline code numbers its events by its own table.
void pipe_count(int which) {
  switch (which) {
    case PIPE_PERF_WAITED:
      perf_count(PERF_CNT_PIPE_WAIT);
      break;
    case PIPE_PERF_SKIPPED:
      perf_count(PERF_CNT_PIPE_SKIP);
      break;
    case PIPE_PERF_BG_BUILT:
      perf_count(PERF_CNT_PIPE_ASYNC);
      break;
    case PIPE_PERF_BUILT:
      perf_count(PERF_CNT_PIPE_BUILT);
      break;
    default:
      break;
  }
}

int vram(u64 *used, u64 *budget, int *exact) { return vk_hooks.mem_vram(used, budget, exact); }

}  // namespace

void vk_perf_install(void) {
  VkHooks &h = vk_hooks;
  h.perf_replay_thread = perf_replay_thread;
  h.perf_replay = perf_replay;
  h.perf_gpu_wait = perf_gpu_wait;
  h.perf_gpu_timing = perf_gpu_timing;
  h.perf_gpu_busy = perf_gpu_busy;
  h.perf_set_gpu_stats = perf_set_gpu_stats;
  vk_pipe_hooks.perf_count = pipe_count;
  perfmon_set_vram(vram);
}
