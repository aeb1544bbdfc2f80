// The reader/writer mutex and the condition variable, on futexes.
//
// PlatMutex.s: bits 0-28 count shared holders, W marks the exclusive holder, and KW / KR say
// that an exclusive / shared locker may be asleep on the word, so the releaser must wake (one
// thread for KW alone, everyone once KR is set). A locker that got the lock after sleeping keeps
// KW set (it cannot tell whether others still sleep), so waking one writer per release never
// strands the rest. PlatMutex.ww counts exclusive lockers in the slow path; new shared holders
// wait while it is non-zero, so a stream of readers cannot starve a writer. Nobody sleeps on a
// free lock: only a release wakes sleepers, and a free lock has no release coming.
#include <sched.h>

#include <climits>

#include "platform/plat_clock.h"
#include "platform/plat_thread.h"
#include "platform/posix/thread/posix_lock_futex_int.h"
#include "platform/posix/thread/posix_lock_prof_int.h"

namespace {

constexpr u32 RMASK = (1u << 29) - 1;
constexpr u32 W = 1u << 29;
constexpr u32 KW = 1u << 30;
constexpr u32 KR = 1u << 31;
constexpr int SPINS = 64;

inline void cpu_relax() { __builtin_ia32_pause(); }

bool try_excl(PlatMutex *m) {
  u32 v = m->s.load(std::memory_order_relaxed);
  while ((v & (W | RMASK)) == 0) {
    if (m->s.compare_exchange_weak(v, v | W, std::memory_order_acquire, std::memory_order_relaxed))
      return true;
  }
  return false;
}

void lock_excl_slow(PlatMutex *m) {
  for (int i = 0; i < SPINS; i++) {
    if (try_excl(m)) return;
    cpu_relax();
  }
  m->ww.fetch_add(1, std::memory_order_seq_cst);
  for (;;) {
    u32 v = m->s.load(std::memory_order_relaxed);
    if ((v & (W | RMASK)) == 0) {
      if (m->s.compare_exchange_weak(v, v | W | KW, std::memory_order_acquire,
                                     std::memory_order_relaxed))
        break;
      continue;
    }
    if (!(v & KW) &&
        !m->s.compare_exchange_weak(v, v | KW, std::memory_order_relaxed, std::memory_order_relaxed))
      continue;
    futex_wait(&m->s, v | KW);
  }
  m->ww.fetch_sub(1, std::memory_order_relaxed);
}

// Wakes after the lock became free with the sleeper bits of old.
void wake_after(PlatMutex *m, u32 old) {
  if (old & KR)
    futex_wake(&m->s, INT_MAX);
  else if (old & KW)
    futex_wake(&m->s, 1);
}

void unlock_excl(PlatMutex *m) {
  u32 old = m->s.exchange(0, std::memory_order_release);
  wake_after(m, old);
}

bool try_shared(PlatMutex *m) {
  u32 v = m->s.load(std::memory_order_relaxed);
  for (;;) {
    if ((v & W) || (v & RMASK) == RMASK) return false;
    if (m->ww.load(std::memory_order_seq_cst) != 0) return false;
    if (m->s.compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed))
      return true;
  }
}

void lock_shared_slow(PlatMutex *m) {
  for (int i = 0; i < SPINS; i++) {
    if (try_shared(m)) return;
    cpu_relax();
  }
  for (;;) {
    u32 v = m->s.load(std::memory_order_relaxed);
    if (!(v & W)) {
      if (m->ww.load(std::memory_order_seq_cst) == 0) {
        if (m->s.compare_exchange_weak(v, v + 1, std::memory_order_acquire,
                                       std::memory_order_relaxed))
          return;
        continue;
      }
      if ((v & RMASK) == 0) {
        // Free, and a writer is about to take it: never sleep on a free lock, no release
        // would come to wake us.
        sched_yield();
        continue;
      }
    }
    if (!(v & KR) &&
        !m->s.compare_exchange_weak(v, v | KR, std::memory_order_relaxed, std::memory_order_relaxed))
      continue;
    futex_wait(&m->s, v | KR);
  }
}

// The body of plat_mutex_lock and plat_mutex_lock_from.
void lock_at(PlatMutex *m, void *ra) {
  if (try_excl(m)) {
    if (lp_on.load(std::memory_order_relaxed) > 0) lh_push(m, ra);
    return;
  }
  if (lp_decide() == 0) {
    lock_excl_slow(m);
    return;
  }
  u64 t0 = plat_now_ns();
  std::atomic<i32> *n = lw_count(m, true);
  if (n) {
    n->fetch_add(1, std::memory_order_relaxed);
    lock_excl_slow(m);
    n->fetch_sub(1, std::memory_order_relaxed);
  } else {
    lock_excl_slow(m);
  }
  lp_add(lp_wait, m, ra, plat_now_ns() - t0);
  lh_push(m, ra);
}

}  // namespace

// The lock operations below are the locks themselves: the analysis checks their callers.
void plat_mutex_init(PlatMutex *m) {
  m->s.store(0, std::memory_order_relaxed);
  m->ww.store(0, std::memory_order_relaxed);
}

__attribute__((noinline)) void plat_mutex_lock(PlatMutex *m) NO_THREAD_SAFETY_ANALYSIS {
  lock_at(m, __builtin_return_address(0));
}

void plat_mutex_lock_from(PlatMutex *m, void *call_site) NO_THREAD_SAFETY_ANALYSIS { lock_at(m, call_site); }

int plat_mutex_trylock(PlatMutex *m) NO_THREAD_SAFETY_ANALYSIS { return try_excl(m); }

void plat_mutex_unlock(PlatMutex *m) NO_THREAD_SAFETY_ANALYSIS {
  if (lp_on.load(std::memory_order_relaxed) > 0) lh_pop(m);
  unlock_excl(m);
}

void plat_mutex_lock_shared(PlatMutex *m) NO_THREAD_SAFETY_ANALYSIS {
  u32 v = m->s.load(std::memory_order_relaxed);
  if (!(v & (W | KW | KR)) && m->ww.load(std::memory_order_seq_cst) == 0 &&
      m->s.compare_exchange_strong(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed))
    return;
  lock_shared_slow(m);
}

int plat_mutex_trylock_shared(PlatMutex *m) NO_THREAD_SAFETY_ANALYSIS { return try_shared(m); }

void plat_mutex_unlock_shared(PlatMutex *m) NO_THREAD_SAFETY_ANALYSIS {
  u32 old = m->s.fetch_sub(1, std::memory_order_release);
  if ((old & RMASK) != 1 || !(old & (KW | KR))) return;
  // The last reader left while someone may sleep. Sleepers may still add their bits; as long as
  // nobody holds the lock, clear them all and wake for them. Once somebody holds it, that
  // holder's release wakes.
  u32 v = old - 1;
  while (!(v & (W | RMASK)) && (v & (KW | KR))) {
    if (m->s.compare_exchange_weak(v, 0, std::memory_order_relaxed, std::memory_order_relaxed)) {
      wake_after(m, v);
      return;
    }
  }
}

void plat_cond_init(PlatCond *c) {
  c->seq.store(0, std::memory_order_relaxed);
  c->waiters.store(0, std::memory_order_relaxed);
}

void plat_cond_wait(PlatCond *c, PlatMutex *m) { plat_cond_wait_ns(c, m, ~0ull); }

int plat_cond_wait_ns(PlatCond *c, PlatMutex *m, u64 ns) {
  void *ra = nullptr;
  if (lp_on.load(std::memory_order_relaxed) > 0) ra = lh_pop(m);
  c->waiters.fetch_add(1, std::memory_order_seq_cst);
  u32 seq = c->seq.load(std::memory_order_seq_cst);
  unlock_excl(m);
  int r = futex_wait_ns(&c->seq, seq, wait_limit_ns(ns));
  c->waiters.fetch_sub(1, std::memory_order_relaxed);
  if (!try_excl(m)) lock_excl_slow(m);
  if (ra) lh_push(m, ra);
  return r;
}

void plat_cond_signal(PlatCond *c) {
  c->seq.fetch_add(1, std::memory_order_seq_cst);
  if (c->waiters.load(std::memory_order_seq_cst) != 0) futex_wake(&c->seq, 1);
}

void plat_cond_broadcast(PlatCond *c) {
  c->seq.fetch_add(1, std::memory_order_seq_cst);
  if (c->waiters.load(std::memory_order_seq_cst) != 0) futex_wake(&c->seq, INT_MAX);
}
