// The "vsync" thread: a steady 60 Hz tick (turbo shortens it) standing in for the console's
// display. A schedule that falls far behind (the process was stopped, the machine stalled)
// restarts instead of bursting the missed ticks at the game.
#include "gfx/present/gfx_vsync.h"

#include <atomic>

#include "core/base/host.h"
#include "core/hack/hack.h"
#include "core/kernel/kern.h"
#include "gfx/present/gfx_vsync_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_thread.h"

namespace {

constexpr int MAX_EVENTS = 16;
constexpr int MAX_COUNTERS = 4;
// One second over 60, cut to whole nanoseconds (16666666.67 becomes 16666666).
constexpr u64 PERIOD_NS = 16666666;
constexpr u64 RESTART_NS = 100000000;  // further behind than this: restart the schedule

// Guards the two lists: a tick reads them under the shared lock, the bind functions add under the
// exclusive one.
PlatMutex g_vs_lock;
u64 g_vs_ev[MAX_EVENTS] GUARDED_BY(g_vs_lock);
int g_vs_nev GUARDED_BY(g_vs_lock);
i32 *g_vs_ctr[MAX_COUNTERS] GUARDED_BY(g_vs_lock);
int g_vs_nctr GUARDED_BY(g_vs_lock);

// The bind functions release g_vs_lock before they call gfx_vsync_start, so the two locks are
// never nested.
PlatMutex g_start_lock;
int g_vs_started GUARDED_BY(g_start_lock);

std::atomic<u64> g_ticks;  // for diagnostics

void wait_until_real(u64 due) {
  u64 now = kern_now_ns();
  if (due > now) plat_wait_ns(due - now);
}

const GfxVsyncHooks kReal = {kern_now_ns, wait_until_real, turbo_speed, kern_signal_system_event};

// Copies both lists under the shared lock and works from the copies, so no signal hook runs with
// the lock held. Counters go up before the events are signalled.
void tick(const GfxVsyncHooks &h) {
  g_ticks.fetch_add(1, std::memory_order_relaxed);
  u64 ev[MAX_EVENTS];
  i32 *ctr[MAX_COUNTERS];
  int nev, nctr;
  plat_mutex_lock_shared(&g_vs_lock);
  nev = g_vs_nev;
  nctr = g_vs_nctr;
  for (int i = 0; i < nev; ++i) ev[i] = g_vs_ev[i];
  for (int i = 0; i < nctr; ++i) ctr[i] = g_vs_ctr[i];
  plat_mutex_unlock_shared(&g_vs_lock);
  for (int i = 0; i < nctr; ++i) __atomic_fetch_add(ctr[i], 1, __ATOMIC_RELAXED);
  for (int i = 0; i < nev; ++i) h.signal(ev[i]);
}

void vsync_main(void *) {
  plat_thread_priority(PLAT_PRIO_HIGHEST);
  gfx_vsync_run(kReal, ~0ull);
}

}  // namespace

// A speed of 4 gives 4166666 ns; zero and negative speeds count as 1, which also keeps the
// division valid.
u64 gfx_vsync_period(int speed) { return PERIOD_NS / (u64)(speed > 0 ? speed : 1); }

u64 gfx_vsync_next(u64 *due, u64 now, u64 period) {
  *due += period;
  // With due at 0 and now at 150 ms, due moves to 16.7 ms; 116.7 is still below 150, so the
  // schedule restarts at 150 ms.
  if (*due + RESTART_NS < now) {
    *due = now;
    return 0;
  }
  // A smaller delay leaves due in the past, so the answer is 0 and ticks follow without a wait
  // until due passes now again.
  return *due > now ? *due : 0;
}

void gfx_vsync_run(const GfxVsyncHooks &h, u64 n) {
  u64 due = h.now();
  for (u64 i = 0; i < n; ++i) {
    // The speed is read again for each tick, so a turbo change takes effect with the next period.
    u64 until = gfx_vsync_next(&due, h.now(), gfx_vsync_period(h.speed()));
    if (until) h.wait_until(until);
    tick(h);
  }
}

void gfx_vsync_start(void) {
  plat_mutex_lock(&g_start_lock);
  if (!g_vs_started) {
    g_vs_started = 1;
    if (!plat_thread_spawn(vsync_main, nullptr, "vsync", 0)) {
      plat_mutex_unlock(&g_start_lock);
      rt_fatal("gfx: cannot start the vsync thread");
    }
  }
  plat_mutex_unlock(&g_start_lock);
}

void gfx_vsync_bind(u64 event) {
  plat_mutex_lock(&g_vs_lock);
  bool known = false;
  for (int i = 0; i < g_vs_nev; ++i) known |= g_vs_ev[i] == event;
  if (!known) {
    if (g_vs_nev == MAX_EVENTS) {
      plat_mutex_unlock(&g_vs_lock);
      rt_fatal("gfx: more than 16 vsync events");
    }
    g_vs_ev[g_vs_nev++] = event;
  }
  plat_mutex_unlock(&g_vs_lock);
  gfx_vsync_start();
}

void gfx_vsync_bind_counter(i32 *counter) {
  plat_mutex_lock(&g_vs_lock);
  if (g_vs_nctr == MAX_COUNTERS) {
    plat_mutex_unlock(&g_vs_lock);
    rt_fatal("gfx: more than 4 vsync counters");
  }
  // Nothing here removes an entry, so the counter must stay valid for as long as the thread runs.
  g_vs_ctr[g_vs_nctr++] = counter;
  plat_mutex_unlock(&g_vs_lock);
  gfx_vsync_start();
}

int gfx_vsync_events(void) {
  plat_mutex_lock_shared(&g_vs_lock);
  int n = g_vs_nev;
  plat_mutex_unlock_shared(&g_vs_lock);
  return n;
}

int gfx_vsync_counters(void) {
  plat_mutex_lock_shared(&g_vs_lock);
  int n = g_vs_nctr;
  plat_mutex_unlock_shared(&g_vs_lock);
  return n;
}

void gfx_vsync_test_no_thread(void) {
  plat_mutex_lock(&g_start_lock);
  g_vs_started = 1;
  plat_mutex_unlock(&g_start_lock);
}
