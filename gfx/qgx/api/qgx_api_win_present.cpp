// QueuePresentTexture: shows a texture at a target time one period after the previous present,
// so that the game settles at one present per period of its window's interval.
#include <atomic>

#include "core/base/host.h"
#include "core/hack/hack.h"
#include "core/patch/frame_step.h"
#include "cpu/hostfn.h"
#include "cpu/kern_link.h"
#include "gfx/qgx/api/qgx_api_win.h"
#include "gfx/qgx/api/qgx_api_win_int.h"
#include "gfx/qgx/api/qgx_sync.h"
#include "gfx/qgx/api/qgx_watch.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_frame.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

constexpr u64 kSixtieth = 16666666;  // ns of one display interval at 60 Hz
std::atomic<int> bad_speed_logged{0};

// The next target: one period after the latest paced present. A present late by less than a
// period keeps the cadence; a later one starts it over from now instead of a burst of catch-up
// frames.
u64 pace(win_t *w, u64 period) {
  const u64 now = qgx_win_now();
  if (period == 0 || w->pace == 0) {
    w->pace = now;
    return now;
  }
  const u64 next = w->pace + period;
  if (now <= next) {
    w->pace = next;
    return next;
  }
  w->pace = now - next < period ? next : now;
  return now;
}

void present(Cpu *c) {
  int away = kern_core_away();
  win_t *w = arg_p<win_t>(c, 1);
  const i32 i = (i32)arg_x(c, 2);
  if (!w || w->magic != QGX_WIN_MAGIC || i < 0 || i > 3 || i >= w->ntex || !w->tex[i])
    rt_fatal("qgx: QueuePresentTexture of image %d on window %p", i, (void *)w);
  qgx_win_present(w, i);
  kern_core_back(&away);
}

}  // namespace

// A turbo speed below 1 cannot shorten the period; presenting at normal speed keeps the game
// running instead of dividing by it.
u64 qgx_win_period(i32 interval, int speed) {
  const u64 e = interval > 0 ? (u64)interval * 1000000000ull / 60 : kSixtieth;
  if (speed < 1) {
    if (!bad_speed_logged.exchange(1, std::memory_order_relaxed))
      rt_log("qgx: turbo speed %d cannot pace presents; presenting at normal speed", speed);
    speed = 1;
  }
  return e / (u64)speed;
}

void qgx_win_present(win_t *w, int i) {
  w->presents++;
  turbo_poll();
  qgx_win_release_note(w, i);
  qgx_present_fence_note();
  if (rt_trace & RT_TRACE_PERF) qgx_sync_wait_window();
  const u64 period = qgx_win_period(w->interval, turbo_speed());
  const u64 target = pace(w, period);
  gfx_backend()->present(w->tex[i], w->crop, target);
  w->ticket[i] = w->presents;
  w->avail[i] = target + period;
  // Frame pacing counts display intervals: an interval below 0 means one, as 0 does, and must
  // not reach it as a huge unsigned count.
  frame_step_present(target, w->interval < 0 ? 0u : (u32)w->interval);
  rt_frame_presented(w->tex[i], w->presents);
  freeze_present();
  qgx2_write_watch_arm();
}

void qgx_win_present_reset(void) { bad_speed_logged.store(0); }

QGX_ENTRY(qgxQueuePresentTexture, present);
