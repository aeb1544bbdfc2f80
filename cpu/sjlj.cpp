// Setjmp owners. The game library wraps every translated function that calls setjmp in
// rt_sj_owner; a later branch into the middle of that function (the guest longjmp's target)
// misses the dispatch table and lands here, which unwinds the host stack back to the owner with a
// host longjmp, and the owner runs its body again, which continues at the guest pc.
#include "cpu/sjlj.h"

#include <atomic>

#include "core/base/host.h"
#include "cpu/dispatch.h"
#include "cpu/kern_link.h"

namespace {
std::atomic<int> logged;
}

extern "C" void rt_sj_owner(Cpu *c, GuestFn body, u64 lo, u64 hi) {
  SjSlot s;
  s.up = c->sj;
  s.lo = lo;
  s.hi = hi;
  s.depth = c->thread ? rt_thread_head(c->thread)->host_depth : 0;
  c->sj = &s;
  // The first return and every resumption run the body; it continues at c->pc when resumed.
  _setjmp(s.jb);
  body(c);
  c->sj = s.up;
}

void rt_sj_resume(Cpu *c) {
  u64 pc = c->pc;
  SjSlot *s = c->sj;
  while (s && !(s->lo < pc && pc < s->hi)) s = s->up;
  if (!s) return;
  if (logged.exchange(1) == 0) {
    char at[64], owner[64];
    rt_log("sjlj: longjmp to %s resumes setjmp owner %s", rt_guest_name(pc, at, sizeof at),
           rt_guest_name(s->lo, owner, sizeof owner));
  }
  c->sj = s;
  if (c->thread) __atomic_store_n(&rt_thread_head(c->thread)->host_depth, s->depth, __ATOMIC_RELAXED);
  _longjmp(s->jb, 1);
}
