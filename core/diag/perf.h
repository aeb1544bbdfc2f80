// The statistics hub: blocked time of the presenting thread by kind, event counters, GPU busy
// time, and the per-present step that runs every per-frame diagnostic in a fixed order, keeps
// the frame-time histogram and writes the perf: lines.
#pragma once

#include "platform/plat_types.h"

// What blocked the render thread (the thread that presents) or the replay thread.
enum PerfKind {
  PERF_PACE = 0,   // waiting for the next window image, or the latency sleep
  PERF_FENCE = 1,  // waiting on a GPU fence
  PERF_DRAIN = 2,  // waiting for the replay to drain
  PERF_PIPE = 3,   // building a pipeline, or waiting for one being built
  PERF_TEX = 4,    // texture upload
  PERF_ASTC = 5,   // ASTC decoding (a part of texture work)
  PERF_N = 6,
};

// What the GPU statistics provider of the back end reports.
struct PerfGpu {
  int have_gpu;    // GPU timestamps are being taken
  int have_vram;
  int vram_exact;  // 1: from the driver's budget query; 0: own allocations against the heap size
  u64 gpu_ns;      // GPU busy time since the last query
  u64 gpu_parts;   // submission parts timed
  u64 gpu_missed;  // parts not timed
  u64 vram_used, vram_budget;  // bytes
};

// --- Recording calls: any thread, no locks ---

// The start of an interval for perf_end: the monotonic clock in ns.
u64 perf_begin(void);
// Adds the time since t0 to the blocked time of kind, for the current present interval and for
// the perf: window. Ignored for t0 0 and on threads other than the render and replay threads.
void perf_end(int kind, u64 t0);
// A fence wait since t0, while statistics are collected: of the render thread or of another one.
void perf_gpu_wait(u64 t0);
// Replay (command recording) time since t0.
void perf_replay(u64 t0);
// GPU busy time from timestamps, and its running sum.
void perf_gpu_busy(u64 ns);
u64 perf_gpu_busy_total(void);
// 1 when GPU timestamps are wanted: the trace item perf, or the overlay in full mode.
int perf_gpu_timing(void);
// The performance overlay's mode: 0 off, 1 frame numbers, 2 full statistics.
void perf_set_overlay(int mode);
// The back end's GPU statistics provider; null removes it.
void perf_set_gpu_stats(void (*fn)(PerfGpu *out));
// The graphics back end's exit statistics (written after the exit frame-time report) and its
// count of loaded shaders (in the perf: lines); either may be null.
void perf_set_backend_calls(void (*exit_log)(void), int (*shader_count)(void));

// The calling thread is the back end's replay thread.
void perf_replay_thread(void);
// The calling thread is the guest main thread (once, by the kernel); returns its id.
u32 perf_main_thread(void);

// A frame was presented (frame: 1 for the first present, then counting up), on the render
// thread; called by the graphics back end's present.
void perf_present(u64 frame);
