#include "core/patch/frame_step.h"

#include "core/base/cfg.h"
#include "core/diag/seqwatch.h"

// The game world's clock is the sequence watch's: negative until the watched sequence starts.
i64 frame_step_world_us(void) { return seqwatch_since_us(); }

namespace {

// The settings' A/B blocks follow this clock, but the settings sit below frame pacing and cannot
// call it, so it is handed down to them when the program loads.
__attribute__((constructor)) void hand_world_clock_down(void) {
  cfg_set_world_clock(frame_step_world_us);
}

}  // namespace
