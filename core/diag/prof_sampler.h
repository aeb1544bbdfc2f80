// The sampling profiler: with KZV_PROFILE naming a file, a thread wakes every millisecond, stops
// each thread of the process in turn, reads where it is (and, when asked, its calls from a copy
// of its stack) and counts what it saw; the profile is written once per run.
#pragma once

#include "platform/plat_types.h"

// The threads the samples are told apart by are the statistics hub's prof_main_tid,
// prof_render_tid and prof_replay_tid (core/diag/prof.h).
#include "core/diag/prof.h"

// Reads the KZV_PROFILE keys and starts the sampler; 1 when it runs (the profile is then due at
// the process's end).
int prof_sampler_start(void);
// A present: its number, the time (kern_now_ns) and the interval since the previous one. Writes
// the profile at KZV_PROFILE_AT and asks for a slow-frame profile of a slow present.
void prof_sampler_frame(u64 frame, u64 now, u64 d);
// Stops the sampler and writes the profile; only the first call in a run does anything.
void prof_sampler_write(void);
