// The one blocking primitive under every guest wait (a list ordered by priority and arrival),
// the lock-word hand-off, condition variables, WaitSynchronization and its cancellation.
#include <algorithm>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/kernel/kern_diag_int.h"
#include "core/kernel/kern_int.h"

// Puts guest threads to sleep on the list g_wait and chooses whom to wake, under the lock G. A
// caller notes what it waits for in its RtThread, then block gives up its core and sleeps until
// wake_in sets woke or the time runs out. Lock releases and signals choose a waiter with pick_in;
// thread ends and cancels make WaitSynchronization callers look again. A signalled condition
// waiter can become a lock waiter in place, without waking in between.
RtThread *g_wait;
int kern_test_cv_old_order;
void (*kern_test_cv_hook)(void);

namespace {

constexpr int SYNC_MAX = 64;
// A wake result that is no answer: kern_wait_sync goes round its loop again.
constexpr u32 WAKE_LOOK_AGAIN = 0xFFFFFFFFu;

std::atomic<int> g_wait_ns{-1};

// Time-outs are rounded up to whole milliseconds unless KZV_WAIT_NS asks for exact ones.
bool round_to_ms(void) {
  int k = g_wait_ns.load(std::memory_order_relaxed);
  if (k < 0) {
    k = rt_knob("WAIT_NS", "0");
    g_wait_ns.store(k, std::memory_order_relaxed);
  }
  return k == 0 || (k == 2 && !rt_ab());
}

void list_unlink(RtThread **list, RtThread *t) {
  for (RtThread **p = list; *p; p = &(*p)->next) {
    if (*p == t) {
      *p = t->next;
      return;
    }
  }
}

u32 block_inner(RtThread *t, int kind, i64 ns) REQUIRES(G) {
  t->wseq = ++g_wseq;
  store_i(&t->wkind, kind);
  t->woke = 0;
  t->next = g_wait;
  g_wait = t;
  if (ns != 0) return wait_woken(t, ns, &G, &g_wait);
  // A poll never releases G, so t is still the head of the list here.
  g_wait = t->next;
  t->next = nullptr;
  store_i(&t->wkind, W_NONE);
  return KERN_ERR_TIMEOUT;
}

// Gives the lock word at addr to its best waiter, or frees it.
void lock_handoff(u64 addr) REQUIRES(G) {
  RtThread *w = pick_in(g_wait, W_LOCK, addr);
  if (!w) {
    word_xchg(addr, 0);
    return;
  }
  bool others = false;
  // w is still on the list, so it is left out: the waiter bit is set only if someone else wants
  // this lock.
  for (RtThread *q = g_wait; q && !others; q = q->next) {
    others = q != w && load_i(&q->wkind) == W_LOCK && q->waddr == addr;
  }
  // The word names the new owner before it wakes, so the winner returns already holding the lock.
  word_xchg(addr, w->wtag | (others ? KERN_LOCK_WAITERS : 0));
  wake(w, KERN_OK);
}

// Moves a condition waiter chosen by a signal onto its mutex: it owns the mutex at once when the
// word is free, else it becomes a lock waiter and keeps the deadline of its condition wait.
void lock_acquire_for(RtThread *t, u64 addr, u32 tag) REQUIRES(G) {
  u32 v = word_load(addr);
  // v is not reloaded in the loop, which relies on a failed word_cas to refresh it.
  for (;;) {
    if (v == 0) {
      if (word_cas(addr, &v, tag)) {
        wake(t, KERN_OK);
        return;
      }
      continue;
    }
    if (word_cas(addr, &v, v | KERN_LOCK_WAITERS)) {
      acct(t, S_LOCK);
      t->wobj = v & ~KERN_LOCK_WAITERS;
      store_i(&t->wkind, W_LOCK);
      t->waddr = addr;
      t->wtag = tag;
      // A new number puts it behind the waiters of equal priority already queued for the mutex.
      t->wseq = ++g_wseq;
      return;
    }
  }
}

void run_cv_hook(void) {
  void (*hook)(void) = __atomic_load_n(&kern_test_cv_hook, __ATOMIC_ACQUIRE);
  if (hook) hook();
}

}  // namespace

RtThread *pick_in(RtThread *list, int kind, u64 a) {
  RtThread *best = nullptr;
  for (RtThread *q = list; q; q = q->next) {
    if (load_i(&q->wkind) != kind) continue;
    if ((kind == W_CONDVAR ? q->wkey : q->waddr) != a) continue;
    // A lower prio number wins, then the earlier wseq: of (prio 44, seq 5), (28, 9) and (28, 7)
    // the last is chosen.
    if (!best || q->prio < best->prio || (q->prio == best->prio && q->wseq < best->wseq)) best = q;
  }
  return best;
}

u32 wait_woken(RtThread *t, i64 ns, PlatMutex *m, RtThread **list) {
  u64 start = kern_now_ns();
  u64 end = start + (u64)ns;
  // A negative ns, or an end that overflows, means no deadline.
  bool forever = ns < 0 || end < start;
  // woke ends the sleep, not the return of the condition wait, so a spurious wake-up just goes
  // round again.
  while (!t->woke) {
    if (forever) {
      plat_cond_wait(&t->cv, m);
      continue;
    }
    u64 now = kern_now_ns();
    if (now >= end) {
      list_unlink(list, t);
      t->next = nullptr;
      store_i(&t->wkind, W_NONE);
      return KERN_ERR_TIMEOUT;
    }
    u64 rem = end - now;
    // 1200000 ns left becomes a wait of 2000000 ns; the deadline itself does not move.
    if (round_to_ms()) rem = (rem + 999999) / 1000000 * 1000000;
    plat_cond_wait_ns(&t->cv, m, rem);
  }
  if (t->wake_at) {
    u64 d = kern_now_ns() - t->wake_at;
    lat_add(&t->lw, d);
    t->wake_at = 0;
  }
  return t->wres;
}

void wake_in(RtThread **list, RtThread *t, u32 res) {
  list_unlink(list, t);
  t->next = nullptr;
  store_i(&t->wkind, W_NONE);
  t->woke = 1;
  t->wres = res;
  RtThread *me = tcur();
  t->waker = me ? me->handle : 0;
  if (rt_trace & RT_TRACE_SCHED) t->wake_at = kern_now_ns();
  if (g_crit_on.load(std::memory_order_relaxed)) crit_add(CRIT_WAKE, t->handle, t->waker, 0, t->wobj, kern_now_ns());
  plat_cond_signal(&t->cv);
}

void wake(RtThread *t, u32 res) { wake_in(&g_wait, t, res); }

void wake_sync_waiters(void) {
  RtThread *q = g_wait;
  while (q) {
    // wake clears q->next, so it is read first.
    RtThread *next = q->next;
    if (load_i(&q->wkind) == W_SYNC) wake(q, WAKE_LOOK_AGAIN);
    q = next;
  }
}

u32 block(RtThread *t, int kind, i64 ns) {
  t->waker = 0;
  if (ns == 0) return block_inner(t, kind, 0);
  core_put(t);
  acct(t, st_of(kind));
  ++t->nblk;
  u32 r = block_inner(t, kind, ns);
  if (t->cur_core < 0) core_take(t);
  return r;
}

u32 kern_lock_wait(RtThread *t, u32 owner, u64 addr, u32 tag) {
  plat_mutex_lock(&G);
  u32 r = KERN_OK;
  // If the word changed since the caller looked, the hand-off may already be over and sleeping
  // could miss it, so this returns KERN_OK without waiting.
  if (word_load(addr) == (owner | KERN_LOCK_WAITERS)) {
    t->waddr = addr;
    t->wtag = tag;
    t->wobj = owner;
    r = block(t, W_LOCK, -1);
  }
  plat_mutex_unlock(&G);
  return r;
}

u32 kern_lock_release(u64 addr) {
  plat_mutex_lock(&G);
  lock_handoff(addr);
  plat_mutex_unlock(&G);
  return KERN_OK;
}

u32 kern_cv_wait(RtThread *t, u64 mutex, u64 key, u32 tag, i64 ns) {
  plat_mutex_lock(&G);
  // The key is published before the mutex is handed on: a signaller that takes the mutex in
  // between sees that a waiter exists. G is held until the waiter is enqueued.
  if (kern_test_cv_old_order) {
    lock_handoff(mutex);
    run_cv_hook();
    word_xchg(key, 1);
  } else {
    word_xchg(key, 1);
    lock_handoff(mutex);
    run_cv_hook();
  }
  t->wkey = key;
  t->waddr = mutex;
  t->wtag = tag;
  t->wobj = key;
  u32 r = block(t, W_CONDVAR, ns);
  plat_mutex_unlock(&G);
  return r;
}

u32 kern_cv_signal(u64 key, int count) {
  plat_mutex_lock(&G);
  // A count of 0 or less signals all waiters. Each round wakes the chosen one or turns it into a
  // lock waiter, so pick_in cannot return it twice.
  for (int n = 0; count <= 0 || n < count; ++n) {
    RtThread *w = pick_in(g_wait, W_CONDVAR, key);
    if (!w) break;
    lock_acquire_for(w, w->waddr, w->wtag);
  }
  if (!pick_in(g_wait, W_CONDVAR, key)) word_xchg(key, 0);
  plat_mutex_unlock(&G);
  return KERN_OK;
}

u32 kern_wait_sync(RtThread *t, const u32 *handles, i32 count, i64 ns, u64 *index) {
  *index = 0;
  // The cast turns a negative count into a large number, which is refused too.
  if ((u32)count > SYNC_MAX || (!handles && count != 0)) return KERN_ERR_STATE;
  u64 start = kern_now_ns();
  plat_mutex_lock(&G);
  ++g_sync_calls;
  u32 r;
  for (;;) {
    // Checked on every round: a cancel that came while the thread was not waiting here ends its
    // next call at once, and is used up by it.
    if (t->cancel) {
      t->cancel = 0;
      r = KERN_ERR_CANCELLED;
      break;
    }
    bool bad = false;
    int found = -1;
    // The lowest signaled index wins and handles after it are not looked at. Each round looks the
    // handles up afresh, as they can change while block sleeps without G.
    for (int i = 0; i < count && found < 0; ++i) {
      u32 h = handles[i];
      if (h == KERN_CUR_THREAD) continue;
      HandleSlot *s = h_peek(h);
      if (s && s->type == O_EVENT_R) {
        if (static_cast<Event *>(s->obj)->signaled) found = i;
      } else if (s && s->type == O_THREAD) {
        if (static_cast<RtThread *>(s->obj)->exited) found = i;
      } else {
        bad = true;
      }
    }
    if (bad || found >= 0) {
      r = bad ? KERN_ERR_HANDLE : KERN_OK;
      *index = found >= 0 ? (u64)found : 0;
      break;
    }
    i64 rem = ns;
    if (ns > 0) {
      // Time spent in earlier rounds counts: with 5 ms asked and 2 ms gone, block gets 3 ms.
      u64 elapsed = kern_now_ns() - start;
      if (elapsed >= (u64)ns) {
        r = KERN_ERR_TIMEOUT;
        break;
      }
      rem = ns - (i64)elapsed;
    }
    t->wobj = ((u64)(u32)count << 32) + (count ? handles[0] : 0);
    ++g_sync_blocks;
    if (block(t, W_SYNC, rem) == KERN_ERR_TIMEOUT) {
      r = KERN_ERR_TIMEOUT;
      break;
    }
  }
  plat_mutex_unlock(&G);
  return r;
}

u32 kern_cancel_sync(RtThread *t, u32 h) {
  plat_mutex_lock(&G);
  RtThread *x = static_cast<RtThread *>(h_get(t, h, O_THREAD));
  if (!x) {
    plat_mutex_unlock(&G);
    return KERN_ERR_HANDLE;
  }
  x->cancel = 1;
  if (load_i(&x->wkind) == W_SYNC) wake(x, WAKE_LOOK_AGAIN);
  plat_mutex_unlock(&G);
  return KERN_OK;
}
