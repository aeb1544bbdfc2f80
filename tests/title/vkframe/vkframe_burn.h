// The prof variant's work of known cost on the main thread (see TitleVkframeParams::burn).
#pragma once

#include "platform/plat_types.h"

// Burns before frame k (0-based; its present is number k + 1): TITLE_PROF_BURN_STEPS steps, ten
// times as many for frame TITLE_PROF_SLOW_FRAME, so that present TITLE_PROF_SLOW_FRAME + 1 is slow.
void vkframe_burn_frame(u64 k);
