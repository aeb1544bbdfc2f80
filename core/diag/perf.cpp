// The performance meter: spans of the game's frame by kind, counted only for the two threads
// whose time makes up a frame (the game's main guest thread and the thread that presents), so
// that loading threads and the back end's own workers do not blur the per-frame picture.
#include <atomic>

#include "core/base/host.h"
#include "core/diag/perf_int.h"
#include "core/diag/prof_sampler.h"
#include "core/diag/seqwatch.h"
#include "core/kernel/kern_diag.h"
#include "cpu/hostfn.h"
#include "cpu/kern_link.h"
#include "platform/plat_clock.h"
#include "platform/plat_sys.h"

namespace {
std::atomic<u32> main_tid;
std::atomic<u64> frame_ns[PERF_KINDS_];
std::atomic<u64> total_ns[PERF_KINDS_];
// The time of the previous present, 0 before the first; only the presenting thread uses it.
u64 last_present;
}  // namespace

u64 perf_begin(void) { return kern_now_ns(); }

void perf_end(int kind, u64 t0) {
  if (!t0 || kind < 0 || kind >= PERF_KINDS_) return;
  const u32 me = plat_thread_id();
  if (me != main_tid.load(std::memory_order_relaxed) && me != __atomic_load_n(&prof_render_tid, __ATOMIC_RELAXED))
    return;
  const u64 now = kern_now_ns();
  const u64 d = now > t0 ? now - t0 : 0;
  frame_ns[kind].fetch_add(d, std::memory_order_relaxed);
  total_ns[kind].fetch_add(d, std::memory_order_relaxed);
}

u32 perf_main_thread(void) {
  const u32 me = plat_thread_id();
  main_tid.store(me, std::memory_order_relaxed);
  __atomic_store_n(&prof_main_tid, me, __ATOMIC_RELAXED);
  return me;
}

void perf_present(u64 frame) {
  __atomic_store_n(&prof_render_tid, plat_thread_id(), __ATOMIC_RELAXED);
  if (rt_trace & RT_TRACE_SCHED) kern_sched_report(frame);
  // A measuring window of the sequence watch owns the host-call timing while it is open.
  if (!seqwatch_probe()) hostfn_time_report(frame);
  const u64 now = kern_now_ns();
  const u64 d = last_present ? now - last_present : 0;
  prof_sampler_frame(frame, now, d);
  kern_core_diag_frame(frame, d);
  for (auto &s : frame_ns) s.store(0, std::memory_order_relaxed);
  last_present = now;
}

u64 perf_frame_ns(int kind) { return kind >= 0 && kind < PERF_KINDS_ ? frame_ns[kind].load() : 0; }
u64 perf_total_ns(int kind) { return kind >= 0 && kind < PERF_KINDS_ ? total_ns[kind].load() : 0; }

void perf_reset(void) {
  main_tid.store(0);
  __atomic_store_n(&prof_render_tid, 0, __ATOMIC_RELAXED);
  last_present = 0;
  for (int k = 0; k < PERF_KINDS_; ++k) frame_ns[k].store(0), total_ns[k].store(0);
}
