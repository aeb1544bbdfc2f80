// Private to the sleeps and their tests: what the calling thread's sleeps asked of the timer.
#pragma once

#include "platform/plat_types.h"

struct PlatTimerTrace {
  u64 waits;    // timer waits of this thread so far
  u64 last_ns;  // the length asked of the last one
};

// The calling thread's record; plat_wait_ns counts every wait it makes on the timer.
PlatTimerTrace plat_timer_trace_int(void);

// Replaces how a precise sleep learns that more threads want to run than there are processors
// (crowded returns non-zero then); NULL restores the system's count of runnable threads.
void plat_sleep_crowded_int(int (*crowded)(void));
