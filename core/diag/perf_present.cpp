// The per-present step of the statistics hub: every per-frame diagnostic in a fixed order.
#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/diag/perf_int.h"
#include "core/diag/prof.h"
#include "core/kernel/kern_diag.h"
#include "cpu/hostfn.h"
#include "platform/plat_clock.h"
#include "platform/plat_sys.h"

namespace {

// The time of the previous present, 0 before the first; only the render thread uses it.
u64 g_last;

}  // namespace

void perf_present(u64 frame) { perf_present_at(frame, 0); }

// now 0 reads the clock at the step where it is due (after the sequence watch and the host-time
// report), as the present does.
void perf_present_at(u64 frame, u64 now) {
  __atomic_store_n(&prof_render_tid, plat_thread_id(), __ATOMIC_RELAXED);
  if (rt_trace & RT_TRACE_SCHED) kern_sched_report(frame);
  seqwatch_frame(frame);
  // A measuring window of the sequence watch owns the host-call timing while it is open.
  if (!seqwatch_window()) hostfn_time_report(frame);
  if (!now) now = kern_now_ns();
  const u64 d = g_last && now > g_last ? now - g_last : 0;
  prof_sampler_frame(frame, now, d);
  const u64 rep = (u64)perf_frame_replay_ns.exchange(0, std::memory_order_relaxed);
  // The interval's blocked time is taken and cleared in one step: what the replay thread adds
  // meanwhile counts for the next interval.
  u64 wait[PERF_N];
  for (int k = 0; k < PERF_N; ++k) wait[k] = perf_frame_ns[k].exchange(0, std::memory_order_relaxed);
  ft_count(frame, now, d, wait, rep);
  // Only the perf: line shows the share of B blocks; asking for the block without it would fix the
  // comparison's settings at the first present for nothing.
  if (rt_trace & RT_TRACE_PERF) perf_ab_count();
  perf_cpu_place();
  if (perf_overlay.load(std::memory_order_relaxed))
    perfmon_frame(now, d, wait, rep, perf_counted(PERF_CNT_TEX_UP));
  kern_core_diag_frame(frame, d);
  if (flight_on()) flight_frame(frame, now, d, wait, perf_counts());
  if (rt_trace & RT_TRACE_PERF) perf_lines(frame, now, d, g_last == 0, wait);
  g_last = now;
}

void perf_present_reset(void) { g_last = 0; }

void perf_reset(void) {
  for (u32 *t : {&prof_render_tid, &prof_replay_tid, &prof_main_tid}) __atomic_store_n(t, 0, __ATOMIC_RELAXED);
  perf_overlay.store(0);
  perf_base.store(0);
  perf_on.store(0);
  for (int k = 0; k < PERF_N; ++k) perf_wait_ns[k].store(0), perf_frame_ns[k].store(0);
  for (auto *v : {&perf_render_wait_ns, &perf_other_wait_ns, &perf_frame_replay_ns, &perf_replay_ns}) v->store(0);
  perf_gpu_stats.store(nullptr);
  plat_mutex_lock(&perf_ft_lock);
  perf_ft = FtRecord{};
  perf_summary_t0 = 0;
  perf_ft_closed = 0;
  plat_mutex_unlock(&perf_ft_lock);
  perf_present_reset();
  perf_lines_reset();
  perf_cpu_reset();
}
