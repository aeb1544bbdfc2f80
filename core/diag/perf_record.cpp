// The recording calls of the statistics hub. They run many times per frame on the render path:
// a clock read, a thread-id compare and at most two additions, no lock.
#include <atomic>

#include "core/base/host.h"
#include "core/diag/perf_int.h"
#include "core/diag/prof.h"
#include "platform/plat_clock.h"
#include "platform/plat_sys.h"

std::atomic<int> perf_overlay, perf_base, perf_on;
std::atomic<u64> perf_wait_ns[PERF_N], perf_frame_ns[PERF_N];
std::atomic<i64> perf_render_wait_ns, perf_other_wait_ns, perf_frame_replay_ns, perf_replay_ns;
std::atomic<void (*)(PerfGpu *)> perf_gpu_stats;
std::atomic<void (*)(void)> perf_exit_log;
std::atomic<int (*)(void)> perf_shader_count;

namespace {

std::atomic<u64> gpu_busy_total;

u64 since(u64 t0) {
  const u64 now = kern_now_ns();
  return now > t0 ? now - t0 : 0;
}

// Only the render thread adds while no replay thread exists, so a load and a store do; once the
// replay thread adds too, both use atomic additions. The present takes the sums by exchange, so
// an addition made meanwhile counts for the next interval instead of being lost.
void add(std::atomic<u64> &slot, u64 d, bool alone) {
  if (alone)
    slot.store(slot.load(std::memory_order_relaxed) + d, std::memory_order_relaxed);
  else
    slot.fetch_add(d, std::memory_order_relaxed);
}

}  // namespace

u64 perf_begin(void) { return kern_now_ns(); }

void perf_end(int kind, u64 t0) {
  if (!t0 || (unsigned)kind >= PERF_N) return;
  const u32 me = plat_thread_id();
  const u32 render = __atomic_load_n(&prof_render_tid, __ATOMIC_RELAXED);
  const u32 replay = __atomic_load_n(&prof_replay_tid, __ATOMIC_RELAXED);
  if (me != render && me != replay) return;
  const u64 d = since(t0);
  const bool alone = me == render && replay == 0;
  add(perf_wait_ns[kind], d, alone);
  add(perf_frame_ns[kind], d, alone);
}

void perf_gpu_wait(u64 t0) {
  if (!t0 || !perf_on.load(std::memory_order_relaxed)) return;
  const i64 d = (i64)since(t0);
  if (plat_thread_id() == __atomic_load_n(&prof_render_tid, __ATOMIC_RELAXED))
    perf_render_wait_ns.fetch_add(d, std::memory_order_relaxed);
  else
    perf_other_wait_ns.fetch_add(d, std::memory_order_relaxed);
}

void perf_replay(u64 t0) {
  if (!t0) return;
  const i64 d = (i64)since(t0);
  perf_frame_replay_ns.fetch_add(d, std::memory_order_relaxed);
  if (perf_on.load(std::memory_order_relaxed)) perf_replay_ns.fetch_add(d, std::memory_order_relaxed);
}

void perf_gpu_busy(u64 ns) { gpu_busy_total.fetch_add(ns, std::memory_order_relaxed); }
u64 perf_gpu_busy_total(void) { return gpu_busy_total.load(std::memory_order_relaxed); }

int perf_gpu_timing(void) {
  return (rt_trace & RT_TRACE_PERF) != 0 || perf_overlay.load(std::memory_order_relaxed) == 2;
}

void perf_set_overlay(int mode) {
  perf_overlay.store(mode, std::memory_order_relaxed);
  perf_on.store(perf_base.load(std::memory_order_relaxed) || mode == 2, std::memory_order_relaxed);
}

void perf_set_gpu_stats(void (*fn)(PerfGpu *out)) { perf_gpu_stats.store(fn, std::memory_order_release); }

void perf_set_backend_calls(void (*exit_log)(void), int (*shader_count)(void)) {
  perf_exit_log.store(exit_log, std::memory_order_release);
  perf_shader_count.store(shader_count, std::memory_order_release);
}

void perf_replay_thread(void) { __atomic_store_n(&prof_replay_tid, plat_thread_id(), __ATOMIC_RELAXED); }

u32 perf_main_thread(void) {
  const u32 me = plat_thread_id();
  __atomic_store_n(&prof_main_tid, me, __ATOMIC_RELAXED);
  return me;
}
