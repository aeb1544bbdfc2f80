// Scheduling diagnostics that the per-frame hook drives.
#pragma once

#include "platform/plat_types.h"

// Once per presented frame while the scheduling trace is on, on the render thread: runs the
// scheduling-event recording window (KZV_CRIT, read at the first call).
void kern_sched_report(u64 frame);

// Once per presented frame, on the render thread: every 600 frames the asynchronous preemption
// summary, and with KZV_CORE_DIAG the core-wait lines (long frames, and every 60 frames the
// classes, their histograms and the owners that caused the waiting). interval_ns: the frame's
// length.
void kern_core_diag_frame(u64 frame, u64 interval_ns);
