// Recursive mutex, events and once, built on PlatMutex and PlatCond.
#include "platform/plat_clock.h"
#include "platform/plat_sys.h"
#include "platform/plat_thread.h"

namespace {

PlatMutex once_lock;
PlatCond once_done;

}  // namespace

// Only the owner can find its own id in owner; everyone else sees another value and queues on m.
// A recursive lock is held or not by its depth, which the analysis cannot follow: it checks the
// callers instead.
__attribute__((noinline)) void plat_rmutex_lock(PlatRMutex *m) NO_THREAD_SAFETY_ANALYSIS {
  u32 me = plat_thread_id();
  if (m->owner.load(std::memory_order_relaxed) == me) {
    m->depth++;
    return;
  }
  plat_mutex_lock_from(&m->m, __builtin_return_address(0));
  m->owner.store(me, std::memory_order_relaxed);
  m->depth = 1;
}

int plat_rmutex_trylock(PlatRMutex *m) NO_THREAD_SAFETY_ANALYSIS {
  u32 me = plat_thread_id();
  if (m->owner.load(std::memory_order_relaxed) == me) {
    m->depth++;
    return 1;
  }
  if (!plat_mutex_trylock(&m->m)) return 0;
  m->owner.store(me, std::memory_order_relaxed);
  m->depth = 1;
  return 1;
}

void plat_rmutex_unlock(PlatRMutex *m) NO_THREAD_SAFETY_ANALYSIS {
  if (--m->depth != 0) return;
  m->owner.store(0, std::memory_order_relaxed);
  plat_mutex_unlock(&m->m);
}

void plat_event_init(PlatEvent *e, int manual, int initially_set) {
  plat_mutex_init(&e->m);
  plat_cond_init(&e->c);
  e->manual = manual;
  e->set = initially_set ? 1 : 0;
}

void plat_event_set(PlatEvent *e) {
  plat_mutex_lock(&e->m);
  e->set = 1;
  if (e->manual)
    plat_cond_broadcast(&e->c);
  else
    plat_cond_signal(&e->c);
  plat_mutex_unlock(&e->m);
}

void plat_event_wait(PlatEvent *e) {
  plat_mutex_lock(&e->m);
  while (!e->set) plat_cond_wait(&e->c, &e->m);
  if (!e->manual) e->set = 0;
  plat_mutex_unlock(&e->m);
}

int plat_event_wait_ns(PlatEvent *e, u64 ns) {
  u64 start = plat_now_ns();
  u64 end = ns > ~0ull - start ? ~0ull : start + ns;
  plat_mutex_lock(&e->m);
  while (!e->set) {
    u64 now = plat_now_ns();
    if (now >= end) break;
    plat_cond_wait_ns(&e->c, &e->m, end == ~0ull ? ~0ull : end - now);
  }
  int r = e->set;
  if (r && !e->manual) e->set = 0;
  plat_mutex_unlock(&e->m);
  return r;
}

void plat_once(PlatOnce *once, void (*fn)(void *), void *arg) {
  if (once->state.load(std::memory_order_acquire) == 2) return;
  i32 expect = 0;
  if (once->state.compare_exchange_strong(expect, 1, std::memory_order_acquire)) {
    fn(arg);
    // Published under the lock so that a waiter cannot miss the broadcast.
    plat_mutex_lock(&once_lock);
    once->state.store(2, std::memory_order_release);
    plat_cond_broadcast(&once_done);
    plat_mutex_unlock(&once_lock);
    return;
  }
  plat_mutex_lock(&once_lock);
  while (once->state.load(std::memory_order_acquire) != 2) plat_cond_wait(&once_done, &once_lock);
  plat_mutex_unlock(&once_lock);
}
