// Reading the game-world clock that frame pacing hands down (cfg_set_world_clock).
#pragma once

#include "platform/plat_types.h"

// Microseconds of world time; negative while the clock has not started or none was set.
i64 cfg_world_us(void);
