// Fibers and thread interruption.
#pragma once

#include "platform/plat_thread.h"
#include "platform/plat_types.h"

// A user-mode context with its own stack, switched explicitly. It keeps the callee-saved
// registers, MXCSR and the x87 control word. It may be resumed on any thread, as long as no
// other thread runs it at that moment. A thread-local variable read before a switch must be read
// again after it: the fiber may have moved to another thread.
struct PlatFiber;

// Makes the calling thread a fiber (the same record again if it already is); NULL on failure.
[[nodiscard]] PlatFiber *plat_fiber_self(void);
// Makes the calling thread a plain thread again.
void plat_fiber_unself(void);
// A fiber with a stack reservation of stack bytes (0: 16 MiB) and a guard region below it;
// memory is committed as it is touched. It starts in fn(arg), which must never return: it ends
// by switching away for good. NULL when memory cannot be had.
[[nodiscard]] PlatFiber *plat_fiber_new(u64 stack, PlatThreadFn fn, void *arg);
// Continues in f on the calling thread; returns when some thread switches back to the fiber
// that made the call.
void plat_fiber_switch(PlatFiber *f);
// Frees a fiber that does not run (NULL allowed). The record of a thread's own fiber is kept.
void plat_fiber_free(PlatFiber *f);

// A handle for interrupting one thread from another.
struct PlatIntr;

// A handle for the calling thread; NULL when it cannot be had.
[[nodiscard]] PlatIntr *plat_intr_self(void);
// Frees the handle (NULL allowed); its thread must not be stopped.
void plat_intr_free(PlatIntr *h);
// Stops the thread and reads its instruction and stack pointers; 1 with the thread left stopped,
// 0 when it could not be stopped (it runs on).
[[nodiscard]] int plat_intr_stop(PlatIntr *h, u64 *rip, u64 *rsp);
// Lets a stopped thread run on, at rip when rip is not 0, with every other register as it was.
// 1, or 0 when the new rip could not be set (the thread runs on where it was).
[[nodiscard]] int plat_intr_resume(PlatIntr *h, u64 rip);
