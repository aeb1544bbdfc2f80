// Statistics counters of the graphics side: numbered, process-wide, only ever added to from any
// thread; the reports read them.
#pragma once

#include "platform/plat_types.h"

enum PerfCounter {
  PERF_CNT_UPLOAD = 2,         // first uploads of a texture
  PERF_CNT_REUPLOAD = 3,       // uploads of a texture that had been uploaded before
  PERF_CNT_ONESHOT_WAIT = 5,   // draws of a one-shot pass that waited for their pipeline
  PERF_CNT_NEW_TEX = 7,        // new texture entries
  PERF_CNT_ALIAS_TEX = 8,      // new texture entries at an address with live ones
  PERF_CNT_WRITE_BACK = 9,     // texture write-backs done
  PERF_CNT_WRITE_BACK_SKIP = 10,  // texture write-backs skipped: the CPU had rewritten the storage
  PERF_CNT_KINDS_ = 16,
};

// Adds one to a counter; a number outside the table is ignored.
void perf_count(int counter);
// A counter's value since the start.
u64 perf_counted(int counter);
