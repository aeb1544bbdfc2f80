// Test hooks of the performance meter.
#pragma once

#include "core/diag/perf.h"

// Nanoseconds in slot kind of the current frame and since the start.
u64 perf_frame_ns(int kind);
u64 perf_total_ns(int kind);
// Forgets the threads and clears every slot.
void perf_reset(void);
