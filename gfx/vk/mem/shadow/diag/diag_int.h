// State of the shadow diagnostics: race notes and the shadow watch (under race_lock), lost-write
// findings (under lost_lock). Test hooks at the end.
//
// Lock order: vk_pool_lock (shared) is never held together with lost_lock; shadow_lock before
// race_lock and lost_lock.
#pragma once

#include <atomic>

#include "gfx/vk/mem/shadow/shadow_int.h"

// --- race copies and the shadow watch ---
extern PlatMutex race_lock;

// A shadow range read by a recorded submission.
struct RNote {
  PoolRec *r;
  u64 lo, hi;
  u64 fence;  // timeline value of the reading submission
};

struct RaceState {
  RNote *notes;
  int nnotes, cnotes;
  u8 *tmp;  // scratch of race checks and the watch
  u64 ctmp;
  u64 r_hits, r_bytes, r_waits, r_wait_ns;
  u64 r_lines;  // race lines written in the run (not zeroed by the race line)
};
extern RaceState race GUARDED_BY(race_lock);

// Up to four watched guest ranges; set once before watch_hi, read after it.
struct WatchRange {
  u64 lo, hi;
};
constexpr int kWatchMax = 4;
extern WatchRange wr[kWatchMax];
extern int nwr;

// Race lines written at most in a run.
constexpr u64 kRaceLines = 20000;

// Makes room for n bytes in race.tmp; fatal with what names the setting.
u8 *race_tmp(u64 n, const char *what) REQUIRES(race_lock);

// --- lost writes ---
extern PlatMutex lost_lock;

struct LostRun {
  u64 addr, size, bytes;
  int kind;  // 'c' a skip of the sync's own range, 'o' with an older write involved, 'w' a clobber
};
// An indirect argument range a draw read from a shadow.
struct LostWatch {
  u64 addr, size, frame;
  u8 *shadow;     // the shadow's copy of addr; valid while pool lives
  u32 vs;         // vertex shader id
  PoolRec *pool;  // dropped with the pool (lost_forget)
};
struct LostVs {
  u32 vs, n, bad;
};
constexpr int kLostTop = 6, kLostVs = 64;

struct LostState {
  LostRun top[kLostTop];
  LostWatch *watch;
  int nwatch, cwatch;
  LostVs vs_acc[kLostVs];
  int nvs;
  u64 l_cur, l_old, l_runs, l_clob, l_conf, l_trap, l_nobase;
};
extern LostState lost GUARDED_BY(lost_lock);

// Offers a finding to the top list: it replaces the slot with the fewest bytes (the first on a
// tie) when it has more.
void lost_offer(const LostRun &f) REQUIRES(lost_lock);

// --- test hooks ---
// Every setting of the diagnostics is read again at its next use; the watch ranges are cleared.
void diag_test_reread(void);
// The parts of it in the watch and the lost-write files.
void watch_test_reread(void);
void lost_test_reread(void);
