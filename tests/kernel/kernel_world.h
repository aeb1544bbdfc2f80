// A fresh guest kernel per test: the body runs on the guest main thread in a child process that
// has its own address space, host functions and settings, so that every test starts from the
// first handle and may end the process on purpose.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/kernel/kern_int.h"
#include "core/memory/memory.h"
#include "cpu/exports.h"
#include "cpu/hostfn.h"
#include "tests/support/child.h"

typedef std::function<void(Cpu *)> GuestBody;

// Runs body on the guest main thread of a new child process with the extra environment
// ("NAME=value"). The child exits 1 when a check failed, 0 otherwise, and is stopped after
// limit_s seconds.
ChildResult guest_run(const GuestBody &body, const std::vector<std::string> &env = {}, int limit_s = 60);
// guest_run, expecting every check in the child to pass.
void in_guest(const GuestBody &body, const std::vector<std::string> &env = {});

// guest_run with the test title loaded and linked in place of the test's own module; before_seal
// (may be empty) runs once the title is linked and before the host functions are sealed.
ChildResult title_run(const GuestBody &body, const std::vector<std::string> &env = {}, int limit_s = 60,
                      const std::function<void()> &before_seal = {});
// in_guest with the test title loaded and linked in place of the test's own module.
void in_title(const GuestBody &body);

// A supervisor call with x0..x5 set; returns x0 (x1 and x2 stay in c).
u64 svc(Cpu *c, u32 imm, u64 x0 = 0, u64 x1 = 0, u64 x2 = 0, u64 x3 = 0, u64 x4 = 0, u64 x5 = 0);

// A guest thread running fn on its own Cpu, then ExitThread. Created (not started) with
// priority prio and core (-2: the process's ideal core).
u32 create_guest(Cpu *c, std::function<void(Cpu *)> fn, int prio = 44, int core = -2);
void start(Cpu *c, u32 h);
// create_guest, then start.
u32 spawn(Cpu *c, std::function<void(Cpu *)> fn, int prio = 44, int core = -2);
// Waits (10 s at most) for the thread to end, then closes its handle.
void join(Cpu *c, u32 h);
// Polls kern_thread_state until it reports state (5 s at most); false when it never did.
bool wait_state(Cpu *c, u32 h, int state);
// Repeats pred with 1 ms sleeps until it holds (5 s at most); its last answer.
bool eventually(Cpu *c, const std::function<bool()> &pred);
// The same from a host thread, which sleeps between the tries instead of calling the kernel.
bool host_eventually(const std::function<bool()> &pred);
// Virtual cores owned by guest threads right now.
int owned_now(void);
[[noreturn]] void exit_thread(Cpu *c);

// Guest address of the test's host function that runs a GuestBody from x0 and returns.
u64 body_entry(void);
// Guest address of the test's fiber function: x0 points to a FiberBody, whose result is the
// fiber to switch to.
typedef std::function<u64(Cpu *)> FiberBody;
u64 fiber_entry(void);
// Guest addresses of the four fiber overrides.
u64 fib_init(void);
u64 fib_fin(void);
u64 fib_switch(void);
u64 fib_cur(void);
// A guest function of the test module that reads the system counter like the game's own code.
u64 lifted_ticks(void);
// The guest address of ap_spin (tests/kernel/ap_spin.h), a tight loop of translated code.
u64 lifted_spin(void);

// A zeroed block of guest memory.
template <typename T = u8>
T *guest_alloc(u64 n = sizeof(T)) {
  return static_cast<T *>(mem_kernel_alloc(n, 16));
}

// The SDK's mutex protocol on a guest lock word: 0 free; the owner's tag, with bit 30 while
// others wait.
void user_lock(Cpu *c, u32 *word, u32 tag);
void user_unlock(Cpu *c, u32 *word, u32 tag);
// The calling guest thread's handle.
u32 self_handle(Cpu *c);
