// The entry points that the executable exports to the game code library. They have C linkage so
// that the translated code binds them by their plain names.
#pragma once

#include "cpu/cpu.h"

extern "C" {
// Function-entry hook while the game library's profiling flag is on.
void fnprof_hit(u64 addr, u64 lr, u64 x0);
// Every indirect branch: enters the function at c->pc (see cpu/dispatch.h).
void rt_dispatch(Cpu *c);
// Runs body(c) as the setjmp owner of the guest range [lo, hi) (see cpu/sjlj.h).
void rt_sj_owner(Cpu *c, GuestFn body, u64 lo, u64 hi);
// Inside a recognised spin loop whose head is the guest address head.
void rt_spin_gate(Cpu *c, u64 head);
// A supervisor call: imm is the call number, pc the guest address of the instruction.
void rt_svc(Cpu *c, u32 imm, u64 pc);
// The guest system counter in 31.25 MHz ticks.
u64 rt_ticks(void);
// An undefined instruction at the guest address pc; never returns.
[[noreturn]] void rt_udf(Cpu *c, u64 pc);
}
