// The lock profiler (KZV_LOCK_PROF): contended waits and the holds that others slept on, per
// lock and call site. Used by the mutex code only.
#pragma once

#include <atomic>

#include "platform/plat_thread.h"

struct LpEnt {
  std::atomic<u64> a;   // key: lock ^ (call site * 0x9E3779B97F4A7C15); 0 = free row
  std::atomic<u64> ra;  // call site
  std::atomic<u64> lk;  // lock address
  std::atomic<i64> ns;  // total time
  std::atomic<i64> n;   // number of events
};

constexpr int LP_ROWS = 512;
extern LpEnt lp_wait[LP_ROWS];
extern LpEnt lp_hold[LP_ROWS];

// -1 not yet decided, 0 off, 1 on.
extern std::atomic<int> lp_on;

// Decides lp_on from the environment the first time; returns it.
int lp_decide(void);
// The counter of threads waiting for m right now; claims a row when claim is set. NULL when the
// table has no row for m.
std::atomic<i32> *lw_count(const void *m, bool claim);
// Adds one event of ns to the row of (m, call site ra); a full table drops it.
void lp_add(LpEnt *table, const void *m, void *ra, u64 ns);
// Begins / ends a hold of m on the calling thread; lh_pop returns the hold's call site or NULL.
void lh_push(const void *m, void *ra);
void *lh_pop(const void *m);
