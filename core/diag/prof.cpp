#include "core/diag/prof.h"

#include "core/base/host.h"

// Starts the flight recorder, control pipe and sampling profiler; none of them exists yet.
void prof_start(void) {
  if (rt_trace & RT_TRACE_PERF) rt_log("perf: the profiler and flight recorder are not built yet");
}

// Operating-system id of the guest thread that presents frames; 0 until the first present.
u32 prof_render_tid;
