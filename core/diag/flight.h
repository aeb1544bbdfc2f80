// The flight recorder: a compact record of each of the last presented frames (timing, blocked
// time, work counts) and, with the presenter's help, a 320 x 180 thumbnail of each, written to a
// folder of its own when something interesting happens (F8, a listed present, a control-pipe
// request, a frame slower than a threshold). Off unless KZV_FLIGHT is "1".
#pragma once

#include "platform/plat_types.h"

// The work counts of one record: the command execution's seven, newly loaded shaders, then the
// eleven event counters of the statistics hub in their order.
enum {
  C_SUBMITS = 0,
  C_PASSES = 1,
  C_DRAWS = 2,
  C_DRAWS_SEEN = 3,
  C_CLEARS = 4,
  C_COPIES = 5,
  C_DISPATCHES = 6,
  C_EXEC_N = 7,
  C_SHADERS = 7,
  C_PERF0 = 8,
  FLIGHT_PERF_N = 11,
  C_N = 19,
};

// What the recorder reads of the components above it (the command execution, the shader store and
// the presenter's thumbnail ring). Until they are set, every count reads 0 and no thumbnail
// exists.
struct FlightSources {
  // The command execution's frame counters, in C_SUBMITS .. C_DISPATCHES order.
  void (*exec_counts)(u64 out[C_EXEC_N]);
  u64 (*shaders_loaded)(void);
  // Turns the presenter's ring of n thumbnails on (once).
  void (*thumbs_enable)(int n);
  // The 320 x 180 RGBA thumbnail of a present while the ring still holds it.
  bool (*thumbs_read)(u64 frame, u8 *rgba);
  // 1 while the dump key (F8) is down in the game's window.
  int (*key_down)(void);
};
// Installs the sources (copied; null entries keep their defaults). With the recorder already on
// and thumbnails wanted, the presenter's ring is turned on now.
void flight_set_sources(const FlightSources *s);

// Reads the KZV_FLIGHT keys once and turns the recorder on when asked.
void flight_init(void);
// 1 while the recorder runs.
int flight_on(void);
// 1 while the recorder runs with thumbnails: the presenter keeps them.
int flight_thumbs_on(void);
// Asks for a dump at the next present; any thread. 1 when asked, 0 (nothing asked) while the
// recorder is off.
int flight_request(void);
// One present on the render thread: the record, the triggers, and a dump when one is due.
// blocked_ns holds the six blocked-time kinds of the interval; counts the FLIGHT_PERF_N event
// counters as they stand.
void flight_frame(u64 frame, u64 now_ns, u64 interval_ns, const u64 *blocked_ns, const volatile i64 *counts);
