#include "core/patch/frame_step.h"

#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "core/boot/ldr.h"
#include "core/diag/seqwatch.h"
#include "core/patch/frame_step_int.h"
#include "platform/plat_clock.h"

namespace {

// Display intervals presented so far; only grows.
std::atomic<u64> ticks{0};

std::atomic<FrameClockFn> clock_fn{nullptr};

u64 now_ns() {
  FrameClockFn f = clock_fn.load(std::memory_order_relaxed);
  return f ? f() : kern_now_ns();
}

// How fast the game's own clock runs against real time, measured over windows of 5 s. Only the
// presenting thread touches it.
struct SpeedWindow {
  bool open = false;
  u64 t0 = 0;
  u32 clock0 = 0;
  u32 frames = 0;
  u32 changes = 0;
  u32 interval = 0;
};
SpeedWindow speed;

constexpr u64 WINDOW_NS = 5000000000ull;

// The game clock's address, or 0 while no game is loaded or its version has none.
u64 game_clock_addr() {
  const RtGame *g = rt_game_try();
  if (!g) return 0;
  const u64 off = rt_version()->game_clock;
  if (!off) return 0;
  for (int i = 0; i < ldr_count(); ++i) {
    const RtLoaded *m = ldr_module(i);
    if (strcmp(m->name, "main") == 0) return m->base + off;
  }
  return 0;
}

}  // namespace

u64 frame_step_ticks(void) { return ticks.load(std::memory_order_relaxed); }

void frame_step_present(u64, u32 interval) {
  ticks.fetch_add(interval < 2 ? 1 : interval, std::memory_order_relaxed);
  const u64 addr = game_clock_addr();
  if (!addr) return;
  const u32 clock = __atomic_load_n(reinterpret_cast<const u32 *>(addr), __ATOMIC_RELAXED);
  const u64 now = now_ns();
  SpeedWindow &w = speed;
  if (!w.open) {
    w = SpeedWindow{true, now, clock, 0, 0, interval};
    return;
  }
  ++w.frames;
  if (interval != w.interval) {
    ++w.changes;
    w.interval = interval;
  }
  if (now - w.t0 < WINDOW_NS) return;
  const double secs = (double)(now - w.t0) / 1e9;
  rt_log("game: speed %.2fx over %.1f s (%u frames, %u interval changes, KZV_FPS %s)",
         (double)(u32)(clock - w.clock0) / 60.0 / secs, secs, w.frames, w.changes, cfg_value("KZV_FPS"));
  w = SpeedWindow{true, now, clock, 0, 0, interval};
}

// The game world's clock is the sequence watch's: negative until the watched sequence starts.
i64 frame_step_world_us(void) { return seqwatch_since_us(); }

void frame_step_test_clock(FrameClockFn fn) { clock_fn.store(fn, std::memory_order_relaxed); }

namespace {

// The settings' A/B blocks follow this clock, but the settings sit below frame pacing and cannot
// call it, so it is handed down to them when the program loads.
__attribute__((constructor)) void hand_world_clock_down(void) {
  cfg_set_world_clock(frame_step_world_us);
}

}  // namespace
