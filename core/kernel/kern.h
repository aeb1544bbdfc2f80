// The guest kernel: guest threads on host threads under one kernel lock, six virtual cores
// granted by priority, console handles and events, waits, lock words, condition variables and
// address arbitration, guest fibers and the supervisor calls.
//
// Lock rules. The kernel lock is never held while guest code runs and never together with one of
// the address-queue locks; memory supervisor calls take no kernel lock. A host function that may
// block wraps the wait in kern_core_away / kern_core_back.
#pragma once

#include "core/kernel/kern_cpu.h"
#include "cpu/kern_link.h"
#include "cpu/cpu.h"
#include "platform/plat_clock.h"
#include "platform/plat_types.h"

// Console result codes of the kernel's calls.
enum : u32 {
  KERN_OK = 0,
  KERN_ERR_ADDRESS = 0xCC01,    // misaligned or out-of-range address
  KERN_ERR_SIZE = 0xCA01,       // size 0 or not a multiple of 4096
  KERN_ERR_STACK = 0xD401,      // the range touches the main thread's stack
  KERN_ERR_CORE_RANGE = 0xE201, // a core or mask outside the process's cores
  KERN_ERR_HANDLE = 0xE401,     // invalid handle
  KERN_ERR_CORE = 0xE801,       // empty mask, or the ideal core outside the mask
  KERN_ERR_TIMEOUT = 0xEA01,
  KERN_ERR_CANCELLED = 0xEC01,
  KERN_ERR_ENUM = 0xF001,       // arbitration type out of range
  KERN_ERR_STATE = 0xFA01,      // invalid state or argument
};

// Handle kinds of kern_handle_get / kern_handle_new.
enum : int { KERN_THREAD = 1, KERN_EVENT_R = 2, KERN_EVENT_W = 3, KERN_TMEM = 5 };

// The pseudo-handle of the calling thread.
constexpr u32 KERN_CUR_THREAD = 0xFFFF8000u;

// Thread states reported by kern_thread_state besides the wait kinds.
enum : int { KERN_STATE_EXITED = 100 };

// One transfer-memory block, owned by its handle.
struct KernTransferMemory {
  u64 addr;
  u64 size;
  u32 perm;
};

// Counters of the guest run.
struct RtStats {
  u64 svcs;        // supervisor calls served
  u64 threads;     // guest threads created
  u64 host_calls;  // host-function calls
};

// ---- threads and handles

// Makes the calling host thread the guest main thread (priority 44, core 0, the top 1 MiB of the
// stack region as its stack) and returns its handle and Cpu. Called again on the main thread it
// returns the same.
u32 kern_main_thread(Cpu **cpu);
// Base and size of the main thread's stack; 0 and 0 before it exists.
void kern_main_stack(u64 *base, u64 *size);
// Runs fn on a new host thread "guest main" that becomes the guest main thread; returns when
// that thread has ended (fn returned or called ExitThread).
void kern_run_on_guest_main(void (*fn)(Cpu *));
// A handle for transfer memory (KERN_TMEM; any other kind is fatal).
u32 kern_handle_new(int kind, void *obj);
// The object of a handle of that kind (KERN_CUR_THREAD with KERN_THREAD: the calling thread's
// record), else null.
void *kern_handle_get(u32 h, int kind);
// Closes a handle; a bad one is fatal.
void kern_handle_close(u32 h);
// The wait kind of a thread (0 running, 1 lock, 2 condition key, 3 address, 4 handles),
// KERN_STATE_EXITED once it ended, -1 for a handle that names no thread.
int kern_thread_state(u32 h);
u64 kern_threads_created(void);

// ---- events

// A new event, not signalled, with one writable handle.
u32 kern_event_new(void);
// A new readable handle to the event of a writable handle.
u32 kern_event_readable(u32 hw);
// Signals the event and wakes every thread in WaitSynchronization.
void kern_event_signal(u32 hw);
// Creates the game's system event at guest address ev once, through the game's own SDK, and
// records its writable handle. Must run on a guest thread.
void kern_bind_system_event(Cpu *c, u64 ev, int autoclear);
// Binds ev when needed (on the calling guest thread), then signals it.
void kern_signal_system_event(u64 ev);

// ---- virtual cores

// kern_core_away, kern_core_back, kern_checkpoint, kern_host_track and kern_host_left: in
// cpu/kern_link.h, where the CPU bridge sees them.
// Cores owned now and the most owned at once since the last reset.
void kern_core_stats(int *owned, int *largest);
void kern_core_stats_reset(void);

// ---- fibers: host functions bound to the SDK's four fiber functions

void kern_fiber_initialize(Cpu *c);
void kern_fiber_finalize(Cpu *c);
void kern_fiber_switch(Cpu *c);
void kern_fiber_current(Cpu *c);

// ---- supervisor calls, traps and the system counter

void rt_stats(RtStats *out);
// Writes "  lr ..." and up to 32 guest frames of c to the log.
void kern_backtrace(Cpu *c);
// Writes up to 24 guest frames of c to the log.
void guest_frames(Cpu *c);
[[noreturn]] void rt_brk(Cpu *c, u32 imm, u64 pc);
// The guest counter in 31.25 MHz ticks without the turbo clock.
u64 rt_ticks_real(void);

// Called by ExitProcess before the process ends: 1 when every pending save reached the disk, 0
// when the flush failed (the exit code then is not 0). Null: nothing to flush.
extern int (*kern_exit_flush)(void);
// The exit code of a process whose final save flush failed.
constexpr int KERN_EXIT_SAVE_FAILED = 70;
