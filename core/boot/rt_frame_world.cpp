#include "core/boot/rt_frame_world.h"

// Frame pacing does not run yet, so the world clock never starts and A/B comparisons keep to
// their first blocks.
i64 frame_step_world_us(void) { return -1; }
