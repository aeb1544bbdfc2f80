#include "core/diag/prof.h"

#include "core/base/host.h"
#include "core/diag/flight/flight.h"

// Starts the flight recorder; the control pipe and sampling profiler do not exist yet.
void prof_start(void) {
  flight_init();
  if (rt_trace & RT_TRACE_PERF) rt_log("perf: the profiler is not built yet");
}

// Operating-system id of the guest thread that presents frames; 0 until the first present.
u32 prof_render_tid;
