// Internals of the import census and its test hooks.
#pragma once

#include "platform/plat_types.h"

// Starts counting calls from [main_lo, main_hi) into the rest, to be written to path; frames
// gives the present count of a callee's first call.
void impcensus_start(u64 main_lo, u64 main_hi, const char *path, u64 (*frames)(void));
// The present count the census stamps first calls with (the last present the watch saw).
u64 impcensus_frames(void);
// Stops counting and forgets every callee.
void impcensus_test_reset(void);
