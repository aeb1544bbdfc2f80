// The recorder's work at each present, on the render thread: one record into the ring, the
// triggers, and the hand-over of a due dump to a thread of its own, so that the game never waits
// for the disk or for PNG compression.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/base/host.h"
#include "core/diag/flight_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_sys.h"
#include "platform/plat_thread.h"

namespace {

constexpr u64 kSpikeGapNs = 10000000000ull;  // one spike dump per 10 s
constexpr u64 kSpikeAfter = 30;              // records before a spike may trigger

std::atomic<int (*)(void)> key_reader;
std::atomic<u64> dumps_started;

int flight_key(void) {
  int (*fn)(void) = key_reader.load(std::memory_order_relaxed);
  return fn ? fn() : flight_key_down();
}

void trigger(u64 frame, u64 interval_ns, const char *why) {
  FlightState &f = g_flight;
  f.trig_frame = frame;
  f.trig_interval_us = interval_ns / 1000;
  f.trig_why = why;
  // The dump also holds some frames after the trigger: a quarter of a small ring, else 30.
  f.dump_at = frame + (f.ring_n < 124 ? (u64)(f.ring_n / 4) : 30);
}

void dump_thread(void *arg) { flight_dump_run((DumpJob *)arg); }

void hand_over(void) {
  FlightState &f = g_flight;
  const u64 recorded = f.recorded.load(std::memory_order_relaxed);
  const int n = recorded < (u64)f.ring_n ? (int)recorded : f.ring_n;
  DumpJob *job = (DumpJob *)malloc(sizeof(DumpJob) + sizeof(Rec) * (size_t)n);
  if (!job) {
    rt_log("flight: no memory for a dump of %d records; it is skipped", n);
    return;
  }
  job->n = n;
  job->trig_frame = f.trig_frame;
  job->trig_interval_us = f.trig_interval_us;
  job->why = f.trig_why;
  job->thumbs = f.thumbs_on;
  job->recs = (Rec *)(job + 1);
  // Oldest first: the ring's next slot holds the oldest record once the ring has filled.
  const u64 first = recorded - (u64)n;
  for (int i = 0; i < n; ++i) job->recs[i] = f.ring[(first + (u64)i) % (u64)f.ring_n];
  struct tm tm{};
  plat_local_time(&tm);
  flight_dir_name(job->dir, sizeof job->dir, f.base_dir, &tm, f.trig_frame);
  dumps_started.fetch_add(1);
  if (!plat_thread_spawn(dump_thread, job, "flight dump", 0)) {
    dumps_started.fetch_sub(1);
    rt_log("flight: cannot start the dump thread");
    free(job);
  }
}

}  // namespace

int flight_request(void) {
  if (!flight_on()) return 0;
  g_flight.ctl_req.store(1, std::memory_order_release);
  return 1;
}

void flight_frame(u64 frame, u64 now_ns, u64 interval_ns, const u64 *blocked_ns, const volatile i64 *counts) {
  FlightState &f = g_flight;
  if (!f.on.load(std::memory_order_relaxed)) return;
  const u64 t_start = plat_now_ns();
  const u64 done = f.recorded.load(std::memory_order_relaxed);
  if (done == 0) f.t0_ns = now_ns;

  Rec &r = f.ring[done % (u64)f.ring_n];
  r.frame = frame;
  r.t_ns = now_ns - f.t0_ns;
  r.interval_us = (u32)(interval_ns / 1000);
  for (int k = 0; k < 6; ++k) r.blocked_us[k] = blocked_ns ? (u32)(blocked_ns[k] / 1000) : 0;
  u64 exec[C_EXEC_N];
  flight_exec_counts(exec);
  // While the trace item gfx is on, the command execution sets its counters back to 0 at every
  // present after its own frame line: they are this interval's already.
  const bool per_frame = (rt_trace & RT_TRACE_GFX) != 0;
  for (int k = 0; k < C_EXEC_N; ++k) {
    r.n[k] = (u32)(per_frame ? exec[k] : exec[k] - f.prev_exec[k]);
    f.prev_exec[k] = exec[k];
  }
  const u64 shaders = flight_shaders_loaded();
  r.n[C_SHADERS] = (u32)(shaders - f.prev_shaders);
  f.prev_shaders = shaders;
  for (int k = 0; k < FLIGHT_PERF_N; ++k) {
    const i64 v = counts ? counts[k] : 0;
    r.n[C_PERF0 + k] = (u32)(v - f.prev_perf[k]);
    f.prev_perf[k] = v;
  }
  f.recorded.store(done + 1, std::memory_order_release);

  // F8 counts on its press: held down over many presents it triggers once.
  const int key = flight_key() != 0;
  const bool pressed = key && !f.key_prev;
  f.key_prev = key;
  if (!f.dump_at && pressed) trigger(frame, interval_ns, "F8");
  for (int i = 0; i < f.n_at && !f.dump_at; ++i)
    if (f.at_frames[i] == frame) trigger(frame, interval_ns, "KZV_FLIGHT_AT");
  if (!f.dump_at && f.ctl_req.exchange(0, std::memory_order_acq_rel)) trigger(frame, interval_ns, "KZV_CTL");
  if (!f.dump_at && f.spike_ns && interval_ns > f.spike_ns && done + 1 > kSpikeAfter &&
      (!f.had_spike || now_ns - f.last_spike_ns > kSpikeGapNs)) {
    trigger(frame, interval_ns, "spike");
    f.had_spike = 1;
    f.last_spike_ns = now_ns;
  }
  if (f.dump_at && frame >= f.dump_at) {
    hand_over();
    f.dump_at = 0;
  }

  const u64 cost = plat_now_ns() - t_start;
  f.cost_ns.fetch_add(cost, std::memory_order_relaxed);
  if (cost > f.cost_max_ns.load(std::memory_order_relaxed)) f.cost_max_ns.store(cost, std::memory_order_relaxed);
}

void flight_cost(u64 *recorded, u64 *cost_ns, u64 *cost_max_ns) {
  *recorded = g_flight.recorded.load(std::memory_order_acquire);
  *cost_ns = g_flight.cost_ns.load(std::memory_order_relaxed);
  *cost_max_ns = g_flight.cost_max_ns.load(std::memory_order_relaxed);
}

u64 flight_test_dumps_started(void) { return dumps_started.load(); }

void flight_test_key(int (*fn)(void)) { key_reader.store(fn, std::memory_order_relaxed); }
