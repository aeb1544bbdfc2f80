// The performance meter: time spans of the game's frame, by kind.
#pragma once

#include "platform/plat_types.h"

enum PerfKind {
  PERF_PACE = 0,   // sleeping to keep the present interval
  PERF_FENCE = 1,  // waiting for GPU fences
  PERF_DRAIN = 2,  // draining the replay queue
  PERF_PIPE = 3,   // building pipelines
  PERF_TEX = 4,    // preparing textures
  PERF_ASTC = 5,   // decoding compressed textures on the CPU
  PERF_KINDS_ = 6,
};

// The start mark of a timed span: the monotonic clock in nanoseconds.
u64 perf_begin(void);
// Adds the time since t0 to slot kind of the current frame and of the running total. Does nothing
// for t0 0 or on a thread that is neither the game's main guest thread nor its render thread.
void perf_end(int kind, u64 t0);

// The guest main thread is the calling thread (once, by the kernel when it makes that thread);
// returns its operating-system id.
u32 perf_main_thread(void);
// A frame was presented on the calling thread: it becomes the render thread, the scheduling
// diagnostics take the frame (the report and recording while the trace item sched is on, the
// core-wait and preemption lines always), the current frame's spans start over, and the
// host-call timing window gets its chance to report. Called once per present, by the front end.
void perf_present(u64 frame);
