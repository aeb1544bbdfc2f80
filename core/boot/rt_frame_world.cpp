#include "core/boot/rt_frame_world.h"

#include "core/base/cfg.h"

// Frame pacing does not run yet, so the world clock never starts and A/B comparisons keep to
// their first blocks.
i64 frame_step_world_us(void) { return -1; }

namespace {

// The settings' A/B blocks follow this clock, but the settings sit below frame pacing and cannot
// call it, so it is handed down to them when the program loads.
__attribute__((constructor)) void hand_world_clock_down(void) {
  cfg_set_world_clock(frame_step_world_us);
}

}  // namespace
