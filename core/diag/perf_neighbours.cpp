// Stand-ins for the neighbours the statistics hub calls whose own component may be missing from
// a build: the sampling profiler and the graphics back end's exit statistics and shader count.
// Each is weak: the component's own definition replaces it.
#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/diag/perf_int.h"

#define PERF_WEAK __attribute__((weak))


// Without a sampling profiler for this system a request for one is answered once, at start.
PERF_WEAK int prof_sampler_start(void) {
  const char *v = cfg_get("KZV_PROFILE");
  if (v && v[0]) rt_log("prof: KZV_PROFILE: no sampling profiler on this OS");
  return 0;
}
PERF_WEAK void prof_sampler_frame(u64, u64, u64) {}
PERF_WEAK void prof_sampler_write(void) {}
PERF_WEAK void gfx_exit_log(void) {}
PERF_WEAK int gfx_shader_count(void) { return 0; }
