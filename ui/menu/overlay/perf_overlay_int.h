// Inside the overlay drawing: the compact line's accounting, open to tests.
#pragma once

#include "platform/plat_types.h"

// "full" 2, "fps" 1, anything else 0.
int perf_mode_of(const char *v);

struct PerfLine {
  u64 last_ns, last_frame, win_ns, max_ns;
  u32 frames, game, dlssg;
  u32 ring[1000];
  int head, count;
  char text[96], pct1[24], pct01[24], ms[24];
  double fg_game, fg_shown;
};
// One present of the compact accounting: now, the game frame, the DLSS presented count since
// the last call, whether DLSS frame generation runs, whether frame generation is chosen.
void perf_line_step(PerfLine *p, u64 now, u64 frame, u32 dlssg_presented, int dlssg_running, int framegen);
// The line's state (present thread).
PerfLine *perf_line(void);
// Back to the state at start (tests).
void perf_test_reset(void);
