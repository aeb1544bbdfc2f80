// The pacing's clock and its sleep: coarse while the deadline is far, fine close to it. Tests
// replace the clock, the sleep and the yield to drive the pacing without waiting.
#include <atomic>
#include <climits>

#include "core/diag/perf.h"
#include "gfx/qgx/api/qgx_api_win.h"
#include "gfx/qgx/api/qgx_api_win_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_thread.h"

namespace {

constexpr u64 kFineNs = 2000000;  // below this much left, yield instead of sleeping
constexpr u64 kMs = 1000000;

u64 real_now(void) { return kern_now_ns(); }
const QgxWinClock kReal = {real_now, plat_sleep_ms, plat_yield};
std::atomic<const QgxWinClock *> clk{&kReal};

}  // namespace

u64 qgx_win_now(void) { return clk.load(std::memory_order_acquire)->now(); }

void qgx_win_sleep_until(u64 t) {
  const QgxWinClock *k = clk.load(std::memory_order_acquire);
  const u64 start = perf_begin();
  for (u64 now = k->now(); now < t; now = k->now()) {
    const u64 left = t - now;
    if (left < kFineNs) {
      k->yield();
    } else {
      // Whole milliseconds minus one: the sleep may overshoot by up to a tick, the yields catch
      // the rest.
      const u64 ms = left / kMs - 1;
      k->sleep_ms(ms > UINT_MAX ? UINT_MAX : (u32)ms);
    }
  }
  perf_end(PERF_PACE, start);
}

void qgx_win_set_clock(const QgxWinClock *clock) {
  static QgxWinClock merged;
  if (!clock) {
    clk.store(&kReal, std::memory_order_release);
    return;
  }
  merged = {clock->now ? clock->now : kReal.now, clock->sleep_ms ? clock->sleep_ms : kReal.sleep_ms,
            clock->yield ? clock->yield : kReal.yield};
  clk.store(&merged, std::memory_order_release);
}

void qgx_win_clock_reset(void) { qgx_win_set_clock(nullptr); }

void qgx_win_test_reset(void) {
  qgx_win_clock_reset();
  qgx_win_release_reset();
  qgx_win_acquire_reset();
  qgx_win_present_reset();
}
