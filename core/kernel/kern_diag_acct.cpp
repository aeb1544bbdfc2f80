// Per-thread state accounting for the scheduling trace: time in each state, the longest waits of
// the render and the main thread, and the state changes for the scheduling-event recorder while it
// records. With the trace off only the state is kept.
//
// The address-arbitration wait enters its state under its queue lock, not under G, and the report
// closes other threads' intervals under G: the interval fields are therefore updated atomically.
#include "core/base/host.h"
#include "core/kernel/kern_diag_int.h"

WaitRec g_rw[WAIT_ROWS], g_mw[WAIT_ROWS];
RtThread *g_render;

namespace {

void book_wait(RtThread *t, int st, u64 d) REQUIRES(G) {
  WaitRec *tab = t == g_render ? g_rw : t == g_main ? g_mw : nullptr;
  if (!tab) return;
  u32 waker = st == S_HOST || st == S_SLEEP ? 0 : t->waker;
  for (int i = 0; i < WAIT_ROWS; ++i) {
    WaitRec *r = &tab[i];
    if (r->ns && (r->st != st || r->obj != t->wobj || r->waker != waker)) continue;
    if (!r->ns) *r = WaitRec{st, waker, t->wobj, 0};
    r->ns += d ? d : 1;
    return;
  }
}

}  // namespace

void acct_close(RtThread *t, int st, u64 now) {
  int left = load_i(&t->st);
  u64 since = __atomic_exchange_n(&t->st_since, now, __ATOMIC_RELAXED);
  if (since && since <= now && left >= 0 && left < S_N) {
    u64 d = now - since;
    __atomic_fetch_add(&t->st_ns[left], d, __ATOMIC_RELAXED);
    if (left > S_CORE) {
      // A wait state is left only on the way back to a core, which is taken under G.
      g_held();
      book_wait(t, left, d);
    }
  }
  store_i(&t->st, st);
}

void acct(RtThread *t, int st) {
  if (!(rt_trace & RT_TRACE_SCHED)) {
    store_i(&t->st, st);
    return;
  }
  u64 now = kern_now_ns();
  if (g_crit_on.load(std::memory_order_relaxed)) crit_add(CRIT_STATE, t->handle, t->waker, st, t->wobj, now);
  acct_close(t, st, now);
}
