// TEMPORARY. The world clock of frame pacing is not in the tree yet; rt_ab reads it through
// this declaration until it lands, then this file and zz_temp_cfg_shims.cpp go away.
#pragma once

#include "platform/plat_types.h"

// Microseconds of game-world time; negative while the world clock has not started.
i64 frame_step_world_us(void);
