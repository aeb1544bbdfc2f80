// Exported entry points whose components are not built yet, and the system counter. The kernel
// replaces rt_svc, rt_udf and rt_spin_gate; until then reaching one ends the process plainly
// rather than pretending that the call did something.
#include "core/base/host.h"
#include "cpu/exports.h"
#include "platform/platform.h"

extern "C" void rt_svc(Cpu *c, u32 imm, u64 pc) {
  rt_fatal("supervisor call %#x at %#llx: the supervisor calls are not built yet", imm,
           (unsigned long long)pc);
}

extern "C" void rt_udf(Cpu *c, u64 pc) {
  rt_fatal("undefined instruction at %#llx: the trap is not built yet", (unsigned long long)pc);
}

extern "C" void rt_spin_gate(Cpu *c, u64 head) {
  rt_fatal("spin gate at %#llx: the virtual cores are not built yet", (unsigned long long)head);
}

// The guest's 31.25 MHz system counter: one tick is exactly 32 ns of the monotonic clock.
extern "C" u64 rt_ticks(void) { return plat_now_ns() / 32; }

// Function-entry hooks feed the sequence watch, which is not built; profiling stays off until then.
extern "C" void fnprof_hit(u64 addr, u64 lr, u64 x0) {}
