// Stage timers of the submissions and the perf lines (trace item perf).
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/sync/vk_sync.h"
#include "gfx/vk/sync/vk_sync_int.h"
#include "platform/plat_clock.h"

namespace {

// Indexed by the same stage number as sy.ss_ns, so the order must match the SS_ values. The "of
// it" entries are shares of other stages; adding up the whole line would count time twice.
const char *const kStage[SS_N_] = {
    "waiting for another thread's submission",
    "recording",
    "of it on the CPU",
    "of it in vk_exec_record",
    "uploads",
    "shadow sync and prologue",
    "queue submit",
    "splits: recorder drain and end",
    "splits: uploads, shadow sync, prologue",
    "splits: queue submit and next buffer",
    "of it vkQueueSubmit2",
    "of it claiming the next buffer",
    "of it beginning it",
};

// Start of the current window in ns; 0 until the first tick.
std::atomic<u64> window_t0;

}  // namespace

int sy_perf_on(void) { return (rt_trace & RT_TRACE_PERF) != 0; }

void sy_stage_add(int stage, u64 ns) { sy.ss_ns[stage] += ns; }

// After each submission with the perf item: every 1200 submissions the lines, then a fresh start.
void sy_perf_tick(void) {
  const u64 t = plat_now_ns();
  u64 t0 = window_t0.load();
  if (!t0) {
    // Threads may race to open the first window: one exchange wins, and the reload gives the
    // losers the winner's time.
    window_t0.compare_exchange_strong(t0, t);
    t0 = window_t0.load();
  }
  if (++sy.ss_subs % 1200 != 0) return;
  const double secs = (t - t0) / 1e9 > 0 ? (t - t0) / 1e9 : 1e-9;
  char buf[1400];
  size_t at = 0;
  buf[0] = 0;
  for (int i = 0; i < SS_N_; i++) {
    // Reading and clearing in one step leaves time added meanwhile to the next window.
    const u64 ns = sy.ss_ns[i].exchange(0);
    // 30,000,000 ns over a window of 2 s prints as 15.0.
    const int w = snprintf(buf + at, sizeof buf - at, "%s%s %.1f", i ? ", " : "", kStage[i], ns / 1e6 / secs);
    if (w > 0 && (size_t)w < sizeof buf - at) at += (size_t)w;
  }
  const u64 splits = sy.ss_splits.exchange(0);
  // Each submission is one part plus its splits, so 300 splits give 1500 parts.
  rt_log("perf: submit time in ms per s of wall clock over %llu submissions and %llu parts: %s", 1200ull,
         (unsigned long long)(1200 + splits), buf);
  vk_queue_lock();
  const u64 by_thread = sy.pend_by_thread.exchange(0), by_other = sy.pend_by_other.exchange(0);
  const u64 pns = sy.pend_ns.exchange(0);
  if (by_thread || by_other)
    rt_log("perf: parts sent by the submit thread %llu, by others taking the queue lock %llu, vkQueueSubmit2 %.1f ms "
           "per s (KZV_SUBMIT_THREAD)",
           (unsigned long long)by_thread, (unsigned long long)by_other, pns / 1e6 / secs);
  vk_queue_unlock();
  char locks[1200];
  if (plat_lock_report(0, locks, sizeof locks) > 0) rt_log("perf: lock waits since the last line (KZV_LOCK_PROF):%s", locks);
  if (plat_lock_report(1, locks, sizeof locks) > 0)
    rt_log("perf: lock holds a thread slept on since the last line (KZV_LOCK_PROF):%s", locks);
  // Uses the time from entry, so the cost of writing these lines falls into the next window.
  window_t0.store(t);
}
