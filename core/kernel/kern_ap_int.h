// Asynchronous preemption inside the kernel: the decision, the interrupt of a core owner that
// keeps a better waiter from its core, and the counters. Everything not atomic is guarded by G.
#pragma once

#include "core/kernel/kern_int.h"
#include "cpu/dispatch.h"

// Results of ap_try.
enum : int { AP_NONE = 0, AP_RETRY = 1, AP_SENT = 2 };

// Counters of the interrupts (read with ap_counters).
struct ApCounters {
  u64 sent, host, deferred, fail, pc, taken, spin_ok;
};

// Decides the setting and the translated-code range once (from cores_enabled).
void ap_init(void);
// Priority inheritance and the preemption-disable word are honoured.
int ap_on(void);
// Interrupts are sent.
int ap_int_on(void);
// An interruption handle for the calling thread when virtual cores and interrupts are on, else
// null (also when none can be had: logged, the thread then is never interrupted). Takes no lock.
PlatIntr *ap_handle(void) EXCLUDES(G);
// Tries to interrupt the owner that the waiting thread w asked to yield.
int ap_try(RtThread *w) REQUIRES(G);
// A waiter that asked an owner to yield spins up to 250 us without G for the grant, which a
// checkpoint of the owner usually gives sooner than a sleep and a wake would.
void ap_spin_for_grant(RtThread *t) REQUIRES(G);
// SynchronizePreemptionState: yields the core when a better waiter exists (takes G).
void ap_sync(RtThread *t) EXCLUDES(G);
// The u16 at offset 0x100 of t's thread-local region (non-zero while the game disables
// preemption); the u16 after it is set to 1 when a preemption was wanted meanwhile.
u16 *ap_tlr(const RtThread *t);
// 1 when preemption is honoured and the game disabled it on t.
int ap_disabled(const RtThread *t);
// Notes a preemption that the disable word put off: the wanted word and the counter.
void ap_defer(RtThread *t) REQUIRES(G);
void ap_counters(ApCounters *out);
// SynchronizePreemptionState calls, and those that found a put-off preemption wanted.
extern std::atomic<u64> g_sync36, g_sync36_set;

// The trampoline and what it calls, on the interrupted thread.
extern "C" void kern_ap_stub(void);
extern "C" u64 kern_ap_rip(void);
extern "C" void kern_ap_yield(void);

// Test hook: decides the setting again with these translated modules in place of the game's.
void kern_ap_test_decide(const RtModule *mods, int n);
