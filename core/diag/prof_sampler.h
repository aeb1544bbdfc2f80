// The sampling profiler: with KZV_PROFILE naming a file, a thread wakes every millisecond, stops
// each thread of the process in turn, reads where it is (and, when asked, its calls from a copy
// of its stack) and counts what it saw; the profile is written once per run.
#pragma once

#include "platform/plat_types.h"

// Operating-system ids of the threads the samples are told apart by (0 = not known): the guest
// main thread, the thread that presents and the back end's replay thread. The statistics hub
// sets them.
extern u32 prof_main_tid;
extern u32 prof_render_tid;
extern u32 prof_replay_tid;

// Reads the KZV_PROFILE keys and starts the sampler; 1 when it runs (the profile is then due at
// the process's end).
int prof_sampler_start(void);
// A present: its number, the time (kern_now_ns) and the interval since the previous one. Writes
// the profile at KZV_PROFILE_AT and asks for a slow-frame profile of a slow present.
void prof_sampler_frame(u64 frame, u64 now, u64 d);
// Stops the sampler and writes the profile; only the first call in a run does anything.
void prof_sampler_write(void);
