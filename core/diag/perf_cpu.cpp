// Processor placement (KZV_ONE_PER_CORE): the process on the lowest logical processor of every
// core, always or in the B blocks of an A/B comparison. Decided at the first present.
#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/diag/perf_int.h"
#include "platform/plat_thread.h"

namespace {

// Only the render thread places the process; the test hooks are set while no present runs.
// Nothing is placed until the knob asks for it: setting the whole mask at the first present would
// undo the placement the replay thread makes for itself (KZV_REPLAY_CORE).
int g_mode = -1, g_applied = 0;
u64 g_all, g_one;
int (*g_cores)(u64 *, u64 *) = plat_cpu_cores;
int (*g_affinity)(u64) = plat_process_affinity;

void decide(void) {
  const int knob = rt_knob("ONE_PER_CORE", "0");
  const int cores = g_cores(&g_all, &g_one);
  g_mode = 0;
  if (knob && g_one && g_one != g_all) {
    g_mode = knob;
    rt_log("cpu: %d cores, %d logical processors: one per core%s", cores, __builtin_popcountll(g_all),
           knob == 2 ? " in the B blocks" : "");
  }
}

}  // namespace

void perf_cpu_place(void) {
  if (g_mode < 0) decide();
  const int want = g_mode == 2 ? rt_ab() : g_mode;
  if (want == g_applied) return;
  g_applied = want;
  // An unreadable processor list leaves both masks empty; an empty mask is no placement.
  const u64 mask = want ? g_one : g_all;
  if (mask) (void)g_affinity(mask);
}

void perf_cpu_reset(void) {
  g_mode = -1;
  g_applied = 0;
  g_all = g_one = 0;
}

void perf_test_cpu(int (*cores)(u64 *all, u64 *first), int (*affinity)(u64 mask)) {
  g_cores = cores ? cores : plat_cpu_cores;
  g_affinity = affinity ? affinity : plat_process_affinity;
}
