// Inside the kernel self test: the routines its groups share on the guest main thread.
#pragma once

#include "core/kernel/kern_hooks_int.h"
#include "core/kernel/kern.h"
#include "core/memory/memory.h"
#include "cpu/exports.h"
#include "cpu/hostfn.h"

namespace kprobe {

// Prints "  FAIL: " and the message and counts one failure.
void fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int failures(void);

// A supervisor call with x0..x5 set; the result code in w0 (x1, x2 stay in c).
u32 sv(Cpu *c, u32 n, u64 x0 = 0, u64 x1 = 0, u64 x2 = 0, u64 x3 = 0, u64 x4 = 0, u64 x5 = 0);
// CreateThread with a fresh 64 KiB stack and core -2; fatal when refused.
u32 create(Cpu *c, u64 entry, u64 arg, int prio);
void start(Cpu *c, u32 h);
// Polls the thread's state with 1 ms sleeps, 5000 times at most.
bool wait_state(Cpu *c, u32 h, int state);
// WaitSynchronization on the thread for 10 s (fatal when it does not end), then CloseHandle.
void join(Cpu *c, u32 h);
[[noreturn]] void exit_thread(Cpu *c);

// Window addresses of the probe's host functions and of the fiber overrides.
struct Addrs {
  u64 lock_waiter, cv_waiter, cv_order_waiter, arb_waiter, event_waiter;
  u64 core_worker, exit_entry, exit_nested, fiber_fn, fiber_exit_thread, fiber_exit_fn, tick_worker;
  u64 mover_fn, mover_thread, ender_fn;
  u64 fib_init, fib_fin, fib_switch, fib_cur;
  u64 tick_stub;
};
extern Addrs A;

// Registration of the host functions of the later groups, and the groups themselves.
void register_later(void);
void test_cores(Cpu *c);
void test_core_args(Cpu *c);
void test_fibers(Cpu *c);
void test_fiber_move(Cpu *c);
void test_exit(Cpu *c);
void test_lifted_ticks(Cpu *c);
void test_exit_process(Cpu *c);

// Zeroed guest memory for records, stacks and words that guest code reads.
template <typename T>
T *galloc(u64 n = sizeof(T)) {
  return static_cast<T *>(mem_kernel_alloc(n, 16));
}
inline u64 ga(const void *p) { return (u64)(uintptr_t)p; }

}  // namespace kprobe
