// Event counters of the statistics hub: counted from any thread while statistics are collected
// (the trace item perf, the flight recorder or the overlay's full mode), never cleared; reports
// print differences.
#pragma once

#include "platform/plat_types.h"

enum PerfCounter {
  PERF_CNT_PIPE_ASYNC = 0,    // a pipeline built in the background was used
  PERF_CNT_PIPE_SKIP = 1,     // a draw was skipped because its pipeline was still pending
  PERF_CNT_TEX_UP = 2,        // a texture was uploaded
  PERF_CNT_TEX_REUP = 3,      // a texture was uploaded again
  PERF_CNT_PIPE_WAIT = 4,     // a draw waited for its pipeline
  PERF_CNT_ONESHOT_WAIT = 5,  // a one-shot (full-screen) draw waited for its pipeline
  PERF_CNT_PIPE_BUILT = 6,    // a pipeline was built on the render thread
  PERF_CNT_TEX_NEW = 7,       // a new texture image was created
  PERF_CNT_TEX_ALIAS = 8,     // a texture was served by an alias
  PERF_CNT_WB = 9,            // a GPU write-back to guest memory was done
  PERF_CNT_WB_SKIP = 10,      // a write-back was skipped
  PERF_CNT_N = 11,
};

// Adds one to a counter while statistics are collected; a number outside the table is ignored.
void perf_count(int counter);
// A counter's value since the start (0 outside the table).
i64 perf_counted(int counter);
// The whole table, for the per-frame recorders.
const volatile i64 *perf_counts(void);
