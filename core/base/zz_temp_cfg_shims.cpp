// TEMPORARY weak stand-in for the world clock of frame pacing: until it exists the world clock
// never starts, so A/B comparisons stay in their A blocks. The real definition replaces it;
// delete this file (and its header) then.
#include "core/base/zz_temp_cfg_shims.h"

__attribute__((weak)) i64 frame_step_world_us(void) { return -1; }
