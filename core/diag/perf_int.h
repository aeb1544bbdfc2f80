// Internals of the statistics hub shared by its files, the calls it makes into its neighbours,
// and the hooks of its tests.
#pragma once

#include <atomic>

#include "core/base/ctl/ctl.h"
#include "core/diag/flight.h"
#include "core/diag/impcensus.h"
#include "core/diag/perf.h"
#include "core/diag/perf_count.h"
#include "core/diag/prof_sampler.h"
#include "core/diag/seqwatch.h"
#include "platform/plat_thread.h"

// --- Shared state ---

// Overlay mode, whether the trace item perf or the flight recorder asked for statistics at
// start, and whether statistics (fence waits, replay totals, counters) are collected.
extern std::atomic<int> perf_overlay, perf_base, perf_on;
// Blocked time by kind: since the last perf: window report, and in the current present interval.
extern std::atomic<u64> perf_wait_ns[PERF_N], perf_frame_ns[PERF_N];
// Fence waits of the render thread and of the others since the last report; replay time since
// the last present and since the last report.
extern std::atomic<i64> perf_render_wait_ns, perf_other_wait_ns, perf_frame_replay_ns, perf_replay_ns;
// The back end's GPU statistics provider, or null.
extern std::atomic<void (*)(PerfGpu *)> perf_gpu_stats;

// One of the five longest intervals of a frame-time window.
struct FtWorst {
  u64 frame, ns;
  u64 wait[PERF_N];
  u64 replay;
};
// The frame-time record of one report window.
struct FtRecord {
  u64 t0;
  u64 frames, sum;
  u64 over25, over50, over100;
  u32 hist[1024];  // 0.25 ms bins; 256 ms and more in the last
  FtWorst worst[5];
  int nworst;
};

// The frame-time record is written by the render thread's presents and read by the exit
// report, which runs on whichever thread ends the process: both hold this lock.
extern PlatMutex perf_ft_lock;
extern FtRecord perf_ft GUARDED_BY(perf_ft_lock);
// 0 until the first present, then the start of the current 60 s period.
extern u64 perf_summary_t0 GUARDED_BY(perf_ft_lock);
// Set once the exit report is written: nothing is counted or reported after it.
extern int perf_ft_closed GUARDED_BY(perf_ft_lock);

// Counts one interval d ending at now (frame, its blocked time by kind and replay time) and
// writes the 60 s report when one is due; the first present only opens the window.
void ft_count(u64 frame, u64 now, u64 d, const u64 *wait, u64 replay) EXCLUDES(perf_ft_lock);
// Writes the frame-time report tagged tag and starts a new window at now.
void ft_report(u64 now, const char *tag) REQUIRES(perf_ft_lock);
// The 1 % low rate in frames per second of a histogram of frames intervals; 0 when the sum of the
// histogram never reaches the cut.
double ft_low_fps(const u32 *hist, u64 frames);

// The processor placement of KZV_ONE_PER_CORE at one present (the first decides).
void perf_cpu_place(void);
// Counts the present for the perf: window's share of A/B comparison B blocks.
void perf_ab_count(void);
// The perf: lines of the trace item perf at one present, with the interval d (first: no
// present came before) and the blocked time of that interval.
void perf_lines(u64 frame, u64 now, u64 d, bool first, const u64 *wait);
// Each file's own part of perf_reset.
void perf_present_reset(void);
void perf_lines_reset(void);
void perf_cpu_reset(void);

// The exit reports: the frame-time report tagged "exit" and the back end's exit statistics,
// once; then the import census and the sampling profile.
void perf_summary_flush(void);

// The back end's exit statistics and shader count, handed down at start (null until then).
extern std::atomic<void (*)(void)> perf_exit_log;
extern std::atomic<int (*)(void)> perf_shader_count;

// --- Neighbours the hub calls ---

void perfmon_frame(u64 now, u64 interval_ns, const u64 *wait_ns, u64 replay_ns, i64 tex_uploads);

// --- Test hooks ---

// perf_present with the clock reading of step 4 given.
void perf_present_at(u64 frame, u64 now);
// Forgets every thread, flag, sum, window, the frame-time record and the placement decision.
void perf_reset(void);
// Stands in for the processor listing and the process affinity (null: the platform's).
void perf_test_cpu(int (*cores)(u64 *all, u64 *first), int (*affinity)(u64 mask));
// The frame-time record as it stands, and whether the exit report was written.
FtRecord perf_test_ft(void);
