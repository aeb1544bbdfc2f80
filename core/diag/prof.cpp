#include "core/diag/prof.h"

#include "core/base/ctl/ctl.h"
#include "core/base/host.h"

// Starts the control socket; the flight recorder and sampling profiler do not exist yet.
void prof_start(void) {
  ctl_init();
  if (rt_trace & RT_TRACE_PERF) rt_log("perf: the profiler and flight recorder are not built yet");
}

// Operating-system id of the guest thread that presents frames; 0 until the first present.
u32 prof_render_tid;
