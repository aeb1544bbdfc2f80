// The state of one profiler run, shared by its start, its sampler thread and its writer.
#pragma once

#include <atomic>

#include "core/diag/prof_sampler_int.h"
#include "platform/plat_sample.h"

struct ProfThread {
  u32 tid;
  PlatIntr *h;
  u64 n, in_exe;
  u64 cycles;  // the thread's processor time when it was last sampled
  u32 depth;   // of its last stack; 0 before the first sample
  u64 last[PROF_DEPTH];
  int seen;      // listed by the latest renewal
  int answers;   // it has taken a stop: it does not hold the signal back
  int was_late;  // a stop gave up on it and its signal was still on its way
};

// Settings and the program's image are set before the sampler starts; the tables, rings, thread
// list and stack buffer belong to the sampler thread while it runs and to the writer after it
// has ended.
struct ProfRun {
  ProfCfg cfg;
  u64 base, exe_lo, exe_hi;
  u32 self_tid;
  ProfTables tab;
  ProfThread threads[PROF_THREADS];
  int n_threads;
  ProfSample ring[PROF_RING];
  u64 ring_n;
  ProfStall stalls[PROF_STALLS];
  u64 stall_n;
  int slow_files;
  alignas(16) u8 stk[131072];
};
extern ProfRun prof_run;

// Cross-thread state: the current present, the slow-frame request (lo, frame and interval are
// set before hi is published by exchange; the sampler takes hi back to 0 when done) and the stop
// flag.
struct ProfShared {
  std::atomic<u64> cur_frame;
  std::atomic<u64> dump_lo, dump_frame, dump_d, dump_hi;
  std::atomic<int> stop;
  std::atomic<u64> samples;  // samples taken so far (the sampler's total, for watchers)
};
extern ProfShared prof_shared;

// The sampler thread's body.
void prof_sampler_main(void *);
