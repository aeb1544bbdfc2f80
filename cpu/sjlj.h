// Setjmp owners: a guest longjmp into the middle of a translated function is resumed by running
// the owning function's body again from a host jump buffer.
#pragma once

#include <csetjmp>

#include "cpu/cpu.h"
#include "cpu/exports.h"

// One active owner, on the host stack of the thread that runs it; c->sj is the newest.
struct SjSlot {
  SjSlot *up;  // the next outer owner, or NULL
  u64 lo;      // the owning function's guest range [lo, hi)
  u64 hi;
  int depth;   // the thread's host-call depth when the owner was entered
  jmp_buf jb;
};

// Called on a dispatch miss: when an active owner's range holds c->pc strictly inside, unwinds
// the host stack to it and does not return; otherwise returns.
void rt_sj_resume(Cpu *c);
