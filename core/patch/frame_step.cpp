#include "core/patch/frame_step.h"

#include <atomic>

#include "core/base/cfg.h"
#include "core/diag/seqwatch.h"

namespace {

// Display intervals presented so far; only grows.
std::atomic<u64> ticks{0};

}  // namespace

u64 frame_step_ticks(void) { return ticks.load(std::memory_order_relaxed); }

void frame_step_present(u64, u32 interval) {
  ticks.fetch_add(interval < 2 ? 1 : interval, std::memory_order_relaxed);
}

// The game world's clock is the sequence watch's: negative until the watched sequence starts.
i64 frame_step_world_us(void) { return seqwatch_since_us(); }

namespace {

// The settings' A/B blocks follow this clock, but the settings sit below frame pacing and cannot
// call it, so it is handed down to them when the program loads.
__attribute__((constructor)) void hand_world_clock_down(void) {
  cfg_set_world_clock(frame_step_world_us);
}

}  // namespace
