// The game-world clock that frame pacing keeps.
#pragma once

#include "platform/plat_types.h"

// Microseconds of game-world time; negative while the world clock has not started.
i64 frame_step_world_us(void);
