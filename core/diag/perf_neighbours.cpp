// Stand-ins for the neighbours the statistics hub calls whose own component may be missing from
// a build: the graphics back end's exit statistics and shader count.
// Each is weak: the component's own definition replaces it.
#include "core/base/host.h"
#include "core/diag/perf_int.h"

#define PERF_WEAK __attribute__((weak))

PERF_WEAK void gfx_exit_log(void) {}
PERF_WEAK int gfx_shader_count(void) { return 0; }
