// Start of the diagnostics and the reports written at the end of a run.
#pragma once

#include "platform/plat_types.h"

// Starts the flight recorder, the control pipe and the sampling profiler, decides whether
// statistics are collected (the trace item perf or the flight recorder) and has the exit
// reports written at the program's normal end. Once, by the program's entry.
void prof_start(void);
// Writes the exit reports, once however often it is called: the frame-time report tagged
// "exit" and the back end's exit statistics (when any frame was presented), the import census
// and the sampling profile.
void prof_write(void);

// Operating-system ids of the render thread (written at every present), the back end's replay
// thread and the guest main thread; 0 while unknown. Read with atomic built-ins.
extern u32 prof_render_tid, prof_replay_tid, prof_main_tid;
