// Scheduling diagnostics that the per-frame hook drives.
#pragma once

#include "platform/plat_types.h"

// Once per presented frame while the scheduling trace is on, on the render thread: runs the
// scheduling-event recording window (KZV_CRIT, read at the first call).
void kern_sched_report(u64 frame);
