// Per-thread state accounting for the scheduling trace: time in each state, and the state changes
// for the scheduling-event recorder while it records. With the trace off only the state is kept.
#include "core/base/host.h"
#include "core/kernel/kern_diag_int.h"
#include "core/kernel/kern_int.h"

void acct(RtThread *t, int st) {
  if (!(rt_trace & RT_TRACE_SCHED)) {
    t->st = st;
    return;
  }
  u64 now = kern_now_ns();
  if (t->st_since && t->st >= 0 && t->st < S_N) t->st_ns[t->st] += now - t->st_since;
  if (g_crit_on.load(std::memory_order_relaxed)) crit_add(CRIT_STATE, t->handle, t->waker, st, t->wobj, now);
  t->st = st;
  t->st_since = now;
}
