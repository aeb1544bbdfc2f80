#include "core/diag/prof.h"

#include <atomic>

#include "core/base/host.h"
#include "core/diag/perf_int.h"

u32 prof_render_tid, prof_replay_tid, prof_main_tid;

namespace {
std::atomic<int> g_written, g_started;
}  // namespace

// Every normal end of the program (the game's ExitProcess, the end of a timed run, the window's
// close) runs the exit list, and each of them is where the reports are due; the list runs once
// per process, so one registration covers them all.
void prof_start(void) {
  flight_init();
  ctl_init();
  perf_base.store((rt_trace & RT_TRACE_PERF) != 0 || flight_on(), std::memory_order_relaxed);
  perf_set_overlay(perf_overlay.load(std::memory_order_relaxed));
  (void)prof_sampler_start();
  if (!g_started.exchange(1)) rt_on_exit(prof_write);
}

void prof_write(void) {
  perf_summary_flush();
  if (g_written.exchange(1)) return;
  impcensus_write();
  prof_sampler_write();
}
