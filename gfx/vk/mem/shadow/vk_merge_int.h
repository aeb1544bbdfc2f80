// Internals of the write-back merge, shared by its files and its tests.
#pragma once

#include <atomic>

#include "gfx/vk/mem/shadow/vk_merge.h"

// Bytes both sides wrote that a merge-in gave to the CPU.
extern std::atomic<u64> merge_over;

// The two merge-backs, with CPU wins cw given; both fill st and return the bytes copied.
u64 merge_back_bytes(u64 addr, u64 size, const u8 *s, const u8 *base, LazyBase *lazy, int cw, MergeStat *st);
u64 merge_back_runs(u64 addr, u64 size, const u8 *s, const u8 *base, LazyBase *lazy, int cw, MergeStat *st);
// Whether merge-in gives a byte both sides wrote to the CPU (reads the setting once).
int merge_cpu_wins(void);
// Sets the CPU-wins mode (0, 1, 2: in the B blocks) as if read from the setting (tests).
void merge_set_cpu_wins(int mode);
// Census: on (read once), and the note of one write-back that took ns nanoseconds.
int merge_census_on(void);
void merge_census_note(u64 addr, u64 size, const MergeStat *st, u64 ns);
// Forgets the census (tests).
void merge_census_reset(void);
