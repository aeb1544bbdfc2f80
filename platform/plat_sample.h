// What a sampling profiler needs of the system: the process's threads, stopping any of them to
// read its registers, reading its stack where it ends, and the loaded modules.
#pragma once

#include "platform/plat_fiber.h"
#include "platform/plat_types.h"

// The ids of the process's threads as the system lists them now, at most max of them written to
// ids; the number written. 0 when the list cannot be read.
int plat_thread_ids(u32 *ids, int max);

// A handle for any thread of this process by its id (also one the platform did not start); NULL
// when it cannot be had. A stop of a thread that has ended fails. Freed by plat_intr_free.
[[nodiscard]] PlatIntr *plat_intr_of(u32 tid);

// The registers of a stopped thread that a walk over its stack needs.
struct PlatIntrRegs {
  u64 rip, rsp, rbp;
};
// As plat_intr_stop, waiting at most wait_ns for the thread to take the interruption (a thread
// that holds it back is given up then), and reading the registers above. The thread waits in its
// interruption until plat_intr_resume.
[[nodiscard]] int plat_intr_stop_regs(PlatIntr *h, u64 wait_ns, PlatIntrRegs *out);
// 1 while the interruption of a stop that gave up waiting has still not reached its thread (the
// thread holds it back, or has not run since): another stop would only wait again.
int plat_intr_pending(PlatIntr *h);

// Reads up to n bytes of this process from addr through the kernel, stopping where the readable
// memory ends; the number of bytes read from addr on (0 when the page at addr is unreadable).
u64 plat_mem_read_upto(u64 addr, void *out, u64 n);

// A loaded module: its load address, the size of its image (up to the end of its last loaded
// segment) and its file path.
struct PlatModule {
  u64 base;
  u64 size;
  const char *path;
};
// Calls fn for every module of the process: the program itself first (with its own path), then
// the shared libraries in load order. The record lives only during the call.
void plat_modules(void (*fn)(const PlatModule *m, void *ud), void *ud);
