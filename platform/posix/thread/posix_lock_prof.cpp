// The lock profiler. Nothing here takes a lock: rows are claimed with compare-and-swap and
// summed with atomic additions, so it can run inside every other lock.
#include "platform/posix/thread/posix_lock_prof_int.h"

#include <cstdlib>
#include <cstring>

#include "platform/plat_clock.h"
#include "platform/plat_sys.h"

LpEnt lp_wait[LP_ROWS];
LpEnt lp_hold[LP_ROWS];
std::atomic<int> lp_on{-1};

namespace {

constexpr int LW_ROWS = 4096;
constexpr int LW_PROBE = 16;
constexpr int LH_DEPTH = 16;
constexpr u64 KEY_MUL = 0x9E3779B97F4A7C15ull;

struct LwEnt {
  std::atomic<u64> lk;  // lock address, 0 = free row; a claimed row stays with its lock
  std::atomic<i32> n;   // threads waiting for it now
};
LwEnt lw[LW_ROWS];

struct LhEnt {
  const void *m;
  void *ra;
  u64 t;
};
// The calling thread's current holds, in lh[0] to lh[nlh - 1]. Being per thread, they need no
// atomics.
thread_local LhEnt lh[LH_DEPTH];
thread_local int nlh;

}  // namespace

// Unset, empty or starting with '0' means off. The mutex code asks only once a lock is contended;
// until then lp_on stays -1, which the "> 0" tests on the fast paths treat as off.
int lp_decide(void) {
  int v = lp_on.load(std::memory_order_relaxed);
  if (v >= 0) return v;
  const char *e = getenv("KZV_LOCK_PROF");
  v = (e && e[0] && e[0] != '0') ? 1 : 0;
  lp_on.store(v, std::memory_order_relaxed);  // every thread that decides writes the same value
  return v;
}

std::atomic<i32> *lw_count(const void *m, bool claim) {
  u64 want = (u64)(uintptr_t)m;
  // Drops the three low address bits, then spreads neighbours apart: 0x1000 starts at row 512,
  // 0x1008 at row 2993. At most LW_PROBE rows are tried from there.
  u32 i = (u32)((u64)((u32)want >> 3) * 2481u % LW_ROWS);
  for (int probe = 0; probe < LW_PROBE; probe++, i = (i + 1) % LW_ROWS) {
    u64 lk = lw[i].lk.load(std::memory_order_acquire);
    if (lk == 0) {
      if (!claim) return nullptr;
      // A failed exchange leaves the winner's address in lk, so the test below still shares the
      // row when another thread has just claimed it for the same lock.
      if (lw[i].lk.compare_exchange_strong(lk, want, std::memory_order_acq_rel)) return &lw[i].n;
    }
    if (lk == want) return &lw[i].n;
  }
  return nullptr;
}

void lp_add(LpEnt *table, const void *m, void *ra, u64 ns) {
  // Mixes lock and call site, so one lock taken from two places gets two rows.
  u64 key = (u64)(uintptr_t)m ^ ((u64)(uintptr_t)ra * KEY_MUL);
  u32 i = (u32)((u64)((u32)key >> 3) * 433u % LP_ROWS);
  for (int walk = 0; walk < LP_ROWS; walk++, i = (i + 1) % LP_ROWS) {
    LpEnt &e = table[i];
    u64 a = e.a.load(std::memory_order_acquire);
    if (a == 0) {
      if (e.a.compare_exchange_strong(a, key, std::memory_order_acq_rel)) {
        e.ra.store((u64)(uintptr_t)ra, std::memory_order_relaxed);
        e.lk.store((u64)(uintptr_t)m, std::memory_order_relaxed);
        a = key;
      }
    }
    if (a == key && e.ra.load(std::memory_order_relaxed) == (u64)(uintptr_t)ra) {
      e.ns.fetch_add((i64)ns, std::memory_order_relaxed);
      e.n.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
}

void lh_push(const void *m, void *ra) {
  // A 17th nested hold pushes out the entry at the bottom; lh_pop then finds nothing for that lock
  // and its time is not recorded.
  if (nlh == LH_DEPTH) {
    memmove(&lh[0], &lh[1], sizeof(LhEnt) * (LH_DEPTH - 1));
    nlh = LH_DEPTH - 1;
  }
  lh[nlh++] = LhEnt{m, ra, plat_now_ns()};
}

void *lh_pop(const void *m) {
  // Searches from the newest entry, so locks may be released in a different order than they were
  // taken.
  for (int i = nlh - 1; i >= 0; i--) {
    if (lh[i].m != m) continue;
    // Only holds that another thread is sleeping on right now are worth a row.
    std::atomic<i32> *waiting = lw_count(m, false);
    if (waiting && waiting->load(std::memory_order_relaxed) != 0)
      lp_add(lp_hold, m, lh[i].ra, plat_now_ns() - lh[i].t);
    void *ra = lh[i].ra;
    // Fills the gap with the last entry instead of shifting the rest.
    lh[i] = lh[--nlh];
    return ra;
  }
  return nullptr;
}

// Writes up to ten rows with the largest total time, longest first, and then resets the table's
// sums. Addresses are printed relative to the executable's base, so they do not depend on where it
// was loaded. Returns the length of the text in buf.
int plat_lock_report(int holds, char *buf, size_t size) {
  LpEnt *t = holds ? lp_hold : lp_wait;
  u64 base = (u64)plat_exe_base();
  size_t k = 0;
  if (size) buf[0] = 0;
  for (int top = 0; top < 10; top++) {
    int best = -1;
    i64 best_ns = 0;
    for (int i = 0; i < LP_ROWS; i++) {
      if (t[i].a.load(std::memory_order_acquire) == 0) continue;
      i64 ns = t[i].ns.load(std::memory_order_relaxed);
      // Starting from 0 and comparing strictly skips rows without time as well as those already
      // printed, whose sums are negative.
      if (ns > best_ns) best = i, best_ns = ns;
    }
    if (best < 0) break;
    LpEnt &e = t[best];
    if (k + 1 < size) {
      int r = snprintf(buf + k, size - k, "%s exe+%#llx from exe+%#llx %.1f ms (%lld)",
                       top ? ";" : "",
                       (unsigned long long)(e.lk.load(std::memory_order_relaxed) - base),
                       (unsigned long long)(e.ra.load(std::memory_order_relaxed) - base),
                       (double)best_ns / 1000000.0,
                       (long long)e.n.load(std::memory_order_relaxed));
      // snprintf returns the length it wanted; count only what landed in buf.
      if (r > 0) k += (size_t)r < size - k ? (size_t)r : size - k - 1;
    }
    // Negated so that the next pass picks the next largest: after 900 and 400, the 900 row holds
    // -900 and 400 wins.
    e.ns.store(-best_ns, std::memory_order_relaxed);
  }
  // Only the sums are cleared. Rows keep their keys, so a lock and call site seen before go on
  // using the same row in the next report.
  for (int i = 0; i < LP_ROWS; i++) {
    t[i].ns.store(0, std::memory_order_relaxed);
    t[i].n.store(0, std::memory_order_relaxed);
  }
  return (int)k;
}
