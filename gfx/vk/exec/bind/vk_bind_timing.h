// Phases of resource binding, summed in processor ticks per thread while the "draw" trace item is
// on; the draw statistics print them.
#pragma once

#include "platform/plat_types.h"

enum : int { BR_SIG, BR_C0, BR_UBO, BR_SSBO, BR_TEX, BR_CHECK, BR_SETS, BR_N_ };
extern thread_local u64 br_tsc[BR_N_];
