// Internals and test hooks of the flight recorder.
#pragma once

#include <atomic>
#include <cstddef>
#include <ctime>

#include "core/diag/flight.h"

// One recorded present (120 bytes).
struct Rec {
  u64 frame;           // present number
  u64 t_ns;            // time since the first recorded present
  u32 interval_us;     // since the previous present
  u32 blocked_us[6];   // the render thread's blocked time by kind (pacing, fence, drain, pipeline, texture, ASTC)
  u32 n[C_N];          // work counts of the interval
};
static_assert(sizeof(Rec) == 120);

// What one dump thread writes; it owns and frees the job.
struct DumpJob {
  int n;                 // records, oldest first
  u64 trig_frame;
  u64 trig_interval_us;
  const char *why;       // a literal
  int thumbs;            // thumbnails are wanted
  char dir[1024];
  Rec *recs;             // in the same allocation, after the job
};

// The recorder. The ring, the trigger and the previous counter values belong to the render thread
// (flight_frame) once flight_init has run; the atomics are read by other threads too.
struct FlightState {
  std::atomic<int> on;
  Rec *ring;
  int ring_n;
  std::atomic<u64> recorded;  // records written; the next slot is recorded % ring_n
  u64 t0_ns;
  u64 spike_ns;               // 0: no spike trigger
  u64 at_frames[16];
  int n_at;
  std::atomic<int> ctl_req;
  char base_dir[1024];
  int thumbs_on;
  // The pending trigger; dump_at 0 when none.
  u64 trig_frame, trig_interval_us, dump_at;
  const char *trig_why;
  u64 last_spike_ns;
  int had_spike;
  int key_prev;  // F8 was down at the previous present
  u64 prev_exec[C_EXEC_N], prev_shaders;
  i64 prev_perf[FLIGHT_PERF_N];
  std::atomic<u64> cost_ns, cost_max_ns;
};
extern FlightState g_flight;

constexpr u32 FLIGHT_TH_W = 320, FLIGHT_TH_H = 180;

// The thumbnail PNG of a w x h RGBA picture: RGB rows, each Paeth-filtered, in one deflate block
// of fixed Huffman codes after a greedy LZ77 pass. Free with free(); null when out of memory.
u8 *flight_png_encode(const u8 *rgba, u32 w, u32 h, size_t *size);
// frames.tsv of a job; thumb[i] says whether record i's thumbnail was written. Free with free().
char *flight_tsv(const DumpJob *job, const u8 *thumb, size_t *size);
// The dump folder: base, the local date and time, the trigger frame.
void flight_dir_name(char *out, size_t cap, const char *base, const struct tm *tm, u64 frame);
// The dump thread's work on a job; frees it.
void flight_dump_run(DumpJob *job);
// The recorder's own cost so far, for the dump's summary line.
void flight_cost(u64 *recorded, u64 *cost_ns, u64 *cost_max_ns);
// The installed sources, or their defaults.
void flight_exec_counts(u64 out[C_EXEC_N]);
u64 flight_shaders_loaded(void);
bool flight_thumb_read(u64 frame, u8 *rgba);
int flight_key_down(void);

// Test hooks.
// Turns the recorder off and forgets everything, so that flight_init reads the keys again.
void flight_test_reset(void);
// Replaces the F8 key's reader (null: the installed sources').
void flight_test_key(int (*fn)(void));
// The records kept, the present a pending dump waits for (0: none), the base folder.
int flight_test_ring_n(void);
u64 flight_test_dump_at(void);
const char *flight_test_base_dir(void);
// Dump threads started since the start of the process.
u64 flight_test_dumps_started(void);
// Dump threads that have ended since the start; waits (at most timeout_ns) until n have.
u64 flight_test_dumps_done(void);
bool flight_test_wait_dumps(u64 n, u64 timeout_ns);
// Makes the dump thread's second thumbnail pass wait ns instead of 200 ms.
void flight_test_retry_wait(u64 ns);
