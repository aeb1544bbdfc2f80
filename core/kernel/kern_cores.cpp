// Six virtual cores: a guest thread runs translated code only while it owns one, gives it back
// whenever it blocks, and queues for one when every core it may use is owned. A thread that
// joins the queue asks a worse-priority owner to yield at its next checkpoint.
#include <immintrin.h>

#include <algorithm>
#include <cstdlib>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/kernel/kern_ap_int.h"
#include "core/kernel/kern_diag_int.h"
#include "core/kernel/kern_int.h"
#include "cpu/exports.h"

int kern_host_track;

namespace {

constexpr int KICK_MAX = 64;

RtThread *g_core_owner[KERN_CORES];
RtThread *g_core_wait;  // newest first
std::atomic<int> g_core_waiters;
int g_held_max;

std::atomic<int> g_cores_on{-1};
std::atomic<int> g_num_gate{-1};

int owned_count(void) {
  int n = 0;
  for (RtThread *o : g_core_owner) n += o != nullptr;
  return n;
}

void grant(RtThread *t, int c) {
  store_i(&t->cur_core, c);  // a waiter spinning for its grant reads it without G
  g_core_owner[c] = t;
  g_held_max = std::max(g_held_max, owned_count());
}

void queue_unlink(RtThread *t) {
  for (RtThread **p = &g_core_wait; *p; p = &(*p)->cnext) {
    if (*p == t) {
      *p = t->cnext;
      t->cnext = nullptr;
      g_core_waiters.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
  }
}

// Raises yield requests for the queued threads: each waiter, best first, claims the core whose
// owner has the worst priority that is still worse than its own.
void core_kick(void) {
  int owner_prio[KERN_CORES];
  for (int c = 0; c < KERN_CORES; ++c) owner_prio[c] = g_core_owner[c] ? prio_of(g_core_owner[c]) : -1;
  RtThread *w[KICK_MAX];
  int n = 0;
  for (RtThread *q = g_core_wait; q && n < KICK_MAX; q = q->cnext) w[n++] = q;
  std::sort(w, w + n, [](const RtThread *a, const RtThread *b) {
    int pa = prio_of(a), pb = prio_of(b);
    return pa != pb ? pa < pb : a->cseq < b->cseq;
  });
  bool claimed[KERN_CORES] = {};
  int nclaimed = 0;
  for (int i = 0; i < n && nclaimed < KERN_CORES; ++i) {
    int wp = prio_of(w[i]);
    int best = -1;
    for (int c = 0; c < KERN_CORES; ++c) {
      RtThread *o = g_core_owner[c];
      if (claimed[c] || !o || !core_allowed(w[i], c) || owner_prio[c] <= wp) continue;
      if (best < 0 || owner_prio[c] > owner_prio[best] ||
          (owner_prio[c] == owner_prio[best] && load_i(&o->preempt) && !load_i(&g_core_owner[best]->preempt))) {
        best = c;
      }
    }
    if (best < 0) continue;
    claimed[best] = true;
    ++nclaimed;
    RtThread *o = g_core_owner[best];
    w[i]->target = o;
    if (!load_i(&o->preempt)) {
      if (rt_trace & RT_TRACE_SCHED) pre_requested(o);
      if (dg_on()) dg_kicked(o);
      store_i(&o->preempt, 1);
    }
  }
}

int decide_cores(void) {
  diag_init();
  ap_init();
  int on = cfg_bool("KZV_FREE_CORES") ? 0 : 1;
  int gate = on ? rt_knob("CORE_NUM_GATE", "0") : 0;
  int expect = -1;
  if (g_num_gate.compare_exchange_strong(expect, gate) && gate) {
    rt_log("kernel: virtual cores only for threads that read their core number%s (KZV_CORE_NUM_GATE)",
           gate == 2 ? " in the B blocks" : "");
  }
  g_cores_on.store(on, std::memory_order_release);
  return on;
}

// Spin-gate settings, decided on the first gate call.
std::atomic<int> g_spin_on{-1};
u64 g_spin_handoff_ns;

void decide_spin(void) {
  const char *us = cfg_get("KZV_SPIN_HANDOFF_US");
  u64 ns = us && us[0] ? (u64)atoll(us) * 1000 : 50000;
  // KZV_SPIN has no row in the settings table: it is read as a plain setting, on unless "0".
  const char *v = cfg_get("KZV_SPIN");
  int on = !(v && v[0] && v[0] == '0' && v[1] == 0);
  __atomic_store_n(&g_spin_handoff_ns, ns, __ATOMIC_RELAXED);
  g_spin_on.store(on, std::memory_order_release);
}

// Some core t may use is owned by a thread of a worse priority.
bool worse_owner(const RtThread *t) {
  for (int c = 0; c < KERN_CORES; ++c) {
    if (core_allowed(t, c) && g_core_owner[c] && g_core_owner[c]->prio > t->prio) return true;
  }
  return false;
}

thread_local u64 sw_head, sw_t0, sw_last;

}  // namespace

int cores_enabled(void) {
  int on = g_cores_on.load(std::memory_order_acquire);
  if (on < 0) on = decide_cores();
  if (!on) return 0;
  int gate = g_num_gate.load(std::memory_order_relaxed);
  if (gate == 2) return rt_ab() ? 0 : 1;
  return gate == 0;
}

int core_allowed(const RtThread *t, int c) { return (int)((t->mask >> c) & 1); }

// With asynchronous preemption a lock owner inherits the best priority of the threads that wait
// on its lock word (one level: a waiter's own inheritance is not followed). Called with G held.
int prio_of(const RtThread *t) {
  int p = t->prio;
  if (!ap_on()) return p;
  g_held();
  for (RtThread *q = g_wait; q; q = q->next) {
    if (q->prio < p && load_i(&q->wkind) == W_LOCK &&
        (word_load(q->waddr) & ~KERN_LOCK_WAITERS) == t->handle) {
      p = q->prio;
    }
  }
  return p;
}

void core_take(RtThread *t) {
  if (!cores_enabled()) {
    acct(t, S_RUN);
    return;
  }
  if (t->cur_core < 0) core_take_gated(t);
}

void core_take_num(RtThread *t) {
  if (g_cores_on.load(std::memory_order_acquire) < 0) cores_enabled();
  if (g_cores_on.load(std::memory_order_relaxed) && t->cur_core < 0) core_take_gated(t);
}

int core_take_gated(RtThread *t) {
  if (!(t->mask & KERN_CORE_MASK)) {
    rt_fatal("kernel: thread %#x core mask %#llx has no application core", t->handle,
             (unsigned long long)t->mask);
  }
  int c = -1;
  if (t->core >= 0 && t->core < KERN_CORES && core_allowed(t, t->core) && !g_core_owner[t->core]) {
    c = t->core;
  } else {
    for (int i = 0; i < KERN_CORES; ++i) {
      if (core_allowed(t, i) && !g_core_owner[i]) {
        c = i;
        break;
      }
    }
  }
  if (c >= 0) {
    grant(t, c);
    acct(t, S_RUN);
    return 1;
  }
  acct(t, S_CORE);
  t->cseq = ++g_wseq;
  t->cnext = g_core_wait;
  g_core_wait = t;
  g_core_waiters.fetch_add(1, std::memory_order_relaxed);
  t->target = nullptr;
  bool dg = dg_on();
  if (dg) dg_wait_start(t);
  core_kick();
  if (dg) t->dg_cls = dg_class0(t, worse_owner(t));
  if (ap_int_on() && t->target) ap_spin_for_grant(t);
  while (t->cur_core < 0) {
    // An owner in a loop without checkpoints is interrupted; the waiter retries every 1 ms.
    if (ap_int_on() && ap_try(t) != AP_NONE) {
      (void)plat_cond_wait_ns(&t->cv, &G, 1000000);
    } else if (dg && dg_wants_sample(t)) {
      // The diagnostics look once at what the owner does when the wait grows long.
      (void)plat_cond_wait_ns(&t->cv, &G, DG_SAMPLE_NS);
      if (t->cur_core < 0 && kern_now_ns() - t->dg_since >= DG_SAMPLE_NS) dg_sample(t);
    } else {
      plat_cond_wait(&t->cv, &G);
    }
  }
  if (dg) dg_done(t);
  if (t->grant_at) {
    u64 d = kern_now_ns() - t->grant_at;
    lat_add(&t->lg, d);
    t->grant_at = 0;
  }
  t->target = nullptr;
  acct(t, S_RUN);
  return 1;
}

void core_put(RtThread *t) {
  int c = t->cur_core;
  if (c < 0) return;
  if (t->pre_since) pre_released(t);
  t->pre_since = 0;
  if (dg_on()) dg_put(t);
  store_i(&t->cur_core, -1);
  store_i(&t->preempt, 0);
  g_core_owner[c] = nullptr;
  if (!g_core_wait) return;
  RtThread *best = nullptr;
  for (RtThread *q = g_core_wait; q; q = q->cnext) {
    if (q->target == t) q->target = nullptr;
    if (!core_allowed(q, c)) continue;
    if (!best || prio_of(q) < prio_of(best) || (prio_of(q) == prio_of(best) && q->cseq < best->cseq)) best = q;
  }
  if (!best) return;
  queue_unlink(best);
  grant(best, c);
  if (dg_on()) dg_grant(best);
  if (rt_trace & RT_TRACE_SCHED) best->grant_at = kern_now_ns();
  plat_cond_signal(&best->cv);
}

RtThread *core_better_waiter(int c, int limit, bool or_equal) {
  for (RtThread *q = g_core_wait; q; q = q->cnext) {
    if (!core_allowed(q, c)) continue;
    int p = prio_of(q);
    if (p < limit || (or_equal && p == limit)) return q;
  }
  return nullptr;
}

void checkpoint_on(RtThread *t) {
  plat_mutex_lock(&G);
  if (dg_on()) dg_where(t);
  int c = t->cur_core;
  if (c >= 0 && core_better_waiter(c, prio_of(t), false) && ap_disabled(t)) {
    // The game disabled preemption: it asks for the core to be taken when it enables it again.
    ap_defer(t);
    store_i(&t->preempt, 0);
  } else if (c >= 0 && core_better_waiter(c, prio_of(t), false)) {
    core_put(t);
    if (t->cur_core < 0) core_take(t);
  } else {
    store_i(&t->preempt, 0);
    t->pre_since = 0;
    if (dg_on()) dg_unkick(t);
    ++g_pre_stale;
  }
  plat_mutex_unlock(&G);
}

void kern_checkpoint(void) {
  RtThread *t = tcur();
  if (t && load_i(&t->preempt)) checkpoint_on(t);
}

int kern_core_away(void) {
  RtThread *t = tcur();
  if (!t) return 0;
  plat_mutex_lock(&G);
  if (t->cur_core < 0) {
    plat_mutex_unlock(&G);
    return 0;
  }
  core_put(t);
  acct(t, S_HOST);
  if (rt_trace & RT_TRACE_SCHED) {
    t->wobj = (u64)(uintptr_t)__builtin_return_address(0) - (u64)plat_exe_base();
  }
  plat_mutex_unlock(&G);
  return 1;
}

void kern_core_back(int *away) {
  if (*away == 1) {
    if (RtThread *t = tcur()) {
      plat_mutex_lock(&G);
      core_take(t);
      plat_mutex_unlock(&G);
    }
  }
  *away = 0;
}

void kern_core_stats(int *owned, int *largest) {
  plat_mutex_lock(&G);
  *owned = owned_count();
  *largest = g_held_max;
  plat_mutex_unlock(&G);
}

void kern_core_stats_reset(void) {
  plat_mutex_lock(&G);
  g_held_max = owned_count();
  plat_mutex_unlock(&G);
}

extern "C" void rt_spin_gate(Cpu *c, u64 head) {
  _mm_pause();
  RtThread *t = c->thread;
  if (!t) return;
  if (g_spin_on.load(std::memory_order_acquire) < 0) decide_spin();
  ++t->sp_n;
  t->sp_site = head;
  u64 now = kern_now_ns();
  if (head != sw_head || now - sw_last > 20000) {
    sw_head = head;
    sw_t0 = now;
  }
  sw_last = now;
  if (!g_spin_on.load(std::memory_order_relaxed) || t->cur_core < 0 ||
      now - sw_t0 < __atomic_load_n(&g_spin_handoff_ns, __ATOMIC_RELAXED) ||
      g_core_waiters.load(std::memory_order_relaxed) == 0) {
    return;
  }
  ++t->sp_ho;
  int away = kern_core_away();
  plat_yield();
  kern_core_back(&away);
  sw_last = kern_now_ns();
}
