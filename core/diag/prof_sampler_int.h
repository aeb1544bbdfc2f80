// Internals of the sampling profiler: its settings, tables, the walk over a stack copy, the
// files, and test hooks.
#pragma once

#include <string>

#include "core/diag/prof_sampler.h"

constexpr int PROF_RIPS = 65536;     // entries of the address table
constexpr int PROF_STACKS = 32768;   // entries of the stack table
constexpr int PROF_PROBE = 64;       // slots looked at for one key
constexpr int PROF_DEPTH = 24;       // addresses of one stack
constexpr int PROF_THREADS = 512;    // threads sampled at most
constexpr int PROF_RING = 32768;     // timed samples kept for slow-frame profiles
constexpr int PROF_STALLS = 1024;    // stall samples kept
constexpr int PROF_SLOW_FILES = 64;  // slow-frame files per run
constexpr u64 PROF_PERIOD_NS = 1000000;

// Sample roles, in the top byte of an address key.
enum : u32 { PROF_ROLE_OTHER = 0, PROF_ROLE_MAIN = 1, PROF_ROLE_RENDER = 2, PROF_ROLE_REPLAY = 3 };

struct ProfCfg {
  char out_path[1024];
  int only_render, only_main, only_replay, only_roles, chains;
  u64 slow_ns;   // 0: no slow-frame profiles
  u64 write_at;  // present number at which the profile is written; 0: none
  int frames_set, world_set;
  u64 frame_lo, frame_hi;  // sample while lo <= present < hi
  i64 world_lo, world_hi;  // sample while lo <= world clock (us) < hi
};

// Reads the keys through the settings store; 0 when KZV_PROFILE is unset or empty (c is then
// left cleared).
int prof_cfg_read(ProfCfg *c);
// Takes a KZV_PROFILE_FRAMES value into c ("first-last" presents or "wfirst-last" world
// seconds); 0 and no window when it is malformed or first is not below last.
int prof_frames_parse(const char *v, ProfCfg *c);

struct ProfRip {
  u64 rip;  // role << 56 | address; 0 = empty
  u64 n;
};
struct ProfStack {
  u64 hash;  // with bit 0 set; 0 = empty
  u64 n;
  u32 depth;
  u64 rip[PROF_DEPTH];
};
struct ProfTables {
  ProfRip rips[PROF_RIPS];
  ProfStack stacks[PROF_STACKS];
  u64 total, dropped, stacks_dropped;
};

inline u64 prof_key(u32 role, u64 rip) { return (u64)role << 56 | (rip & 0x00FFFFFFFFFFFFFFull); }
// Counts one sample of key; 0 (and dropped += 1) when its 64 slots are taken by other keys.
int prof_count_rip(ProfTables *t, u64 key);
// FNV-1a over the addresses taken as whole 64-bit values.
u64 prof_stack_hash(const u64 *rip, u32 depth);
// Counts one stack; 0 (and stacks_dropped += 1) when its 64 slots are taken by other stacks.
int prof_count_stack(ProfTables *t, const u64 *rip, u32 depth);

// The calls of a stopped thread: out[0] = rip, then the return addresses found by following the
// frame pointers from rbp through copy, which holds len bytes of the stack from rsp on. Stops at
// a return address of 0, at PROF_DEPTH entries, or at a frame pointer outside the copy, not
// aligned, or not above the previous one. The number of entries.
u32 prof_walk(u64 rip, u64 rsp, u64 rbp, const u8 *copy, u64 len, u64 *out);

// The text of a profile, made in memory and written to its file at once.
struct ProfText {
  std::string s;
  void put(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
};

struct ProfSample {
  u64 t;  // kern_now_ns of the tick
  u32 tid;
  u32 depth;
  u64 rip[PROF_DEPTH];
};
struct ProfStall {
  ProfSample s;  // t: the moment before the stop
  u64 stop_ns;   // how long stopping the thread took
};
struct ProfThreadRow {
  u32 tid;
  u64 n, in_exe;
};
struct ProfModuleRow {
  u64 base, size;
  const char *path;
};

// The main profile, most frequent entries first.
void prof_file_main(ProfText *f, u64 base, const ProfTables *t, const ProfThreadRow *threads, int n_threads,
                    int *distinct);
// A slow-frame profile of the window [lo, hi] of present frame: the timed samples and stalls of
// the rings (count = samples ever put in; the last ring size of them are kept).
struct ProfSlowIn {
  u64 frame, lo, hi, interval_ns;
  u32 main_tid, render_tid, replay_tid;
  const ProfSample *ring;
  u64 ring_n;
  const ProfStall *stalls;
  u64 stall_n;
};
void prof_file_slow(ProfText *f, u64 base, const ProfSlowIn *in);
// The "module" lines of the process's modules, at most 1024.
void prof_file_modules(ProfText *f);

// Test hooks. Stops a running sampler (without writing) and forgets every table, thread and file
// count, so that another start begins a fresh run.
void prof_sampler_test_reset(void);
// The running sampler's tables, threads and slow-frame files (read after the sampler ended).
const ProfTables *prof_sampler_test_tables(void);
int prof_sampler_test_slow_files(void);
