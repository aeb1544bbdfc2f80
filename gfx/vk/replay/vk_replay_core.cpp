// The replay thread's own processor: on machines with enough physical cores and two logical
// processors per core, the replay thread gets the first logical processor of the last physical
// core and the rest of the process the processors below it, so the game's threads never take
// the replay's time.
#include <atomic>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/replay/vk_backend_int.h"

namespace {

// Replay thread only.
int g_decided;
int g_cores;
u64 g_all, g_first;
const char *g_default = "0";
int g_applied;  // the placement in effect
int g_logged;

void decide(void) {
  g_decided = 1;
  g_cores = plat_cpu_cores(&g_all, &g_first);
  g_default = g_cores >= 6 && g_cores < __builtin_popcountll(g_all) ? "1" : "0";
}

}  // namespace

void replay_core_place(void) {
  if (!g_decided) decide();
  const int knob = rt_knob("REPLAY_CORE", g_default);
  int want = knob == 1 || (knob == 2 && rt_ab());
  if (g_cores < 2 || !g_first) want = 0;
  if (want == g_applied) return;
  g_applied = want;
  if (!want) {
    (void)plat_process_affinity(g_all);
    (void)plat_thread_affinity(nullptr, g_all);
    return;
  }
  const int p = 63 - __builtin_clzll(g_first);
  const u64 others = g_all & ((1ull << p) - 1);
  if (!g_logged) {
    g_logged = 1;
    rt_log("vk: the replay thread alone on processor %d, the others on %#llx%s (KZV_REPLAY_CORE)", p,
           (unsigned long long)others, knob == 2 ? " in the B blocks" : "");
  }
  (void)plat_process_affinity(others);
  (void)plat_thread_affinity(nullptr, 1ull << p);
}
