#include "core/diag/prof.h"

#include "core/base/host.h"
#include "core/diag/prof_sampler.h"

// Starts the flight recorder, control pipe and sampling profiler; of them only the profiler
// exists yet. A running profiler writes its profile at the latest when the program ends.
void prof_start(void) {
  if (prof_sampler_start()) rt_on_exit(prof_sampler_write);
}

// Operating-system id of the guest thread that presents frames; 0 until the first present.
u32 prof_render_tid;
