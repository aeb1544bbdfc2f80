// Test hooks of the vsync thread: its schedule with a clock, a wait and a signal of the test's.
#pragma once

#include "platform/plat_types.h"

// The tick period in ns for a turbo factor (1 when turbo is off).
u64 gfx_vsync_period(int speed);

// One step of the schedule: advances *due by period and answers the time to wait until (0: no
// wait). A schedule that has fallen more than 100 ms behind restarts from now without waiting;
// a shorter delay is caught up by ticks that follow at once.
u64 gfx_vsync_next(u64 *due, u64 now, u64 period);

struct GfxVsyncHooks {
  u64 (*now)(void);         // the clock in ns
  void (*wait_until)(u64);  // returns at or after the given time
  int (*speed)(void);       // the turbo factor
  void (*signal)(u64 ev);   // signals one guest event
};
// Runs n ticks of the thread's loop on the calling thread with the given hooks, over the
// registered events and counters.
void gfx_vsync_run(const GfxVsyncHooks &h, u64 n);
// How many events and counters are registered.
int gfx_vsync_events(void);
int gfx_vsync_counters(void);
// Marks the thread as started without starting it, so that a test registers events and
// counters and drives the loop itself with gfx_vsync_run.
void gfx_vsync_test_no_thread(void);
