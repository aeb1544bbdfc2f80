// Threads, locks, condition variables, events and once.
#pragma once

#include <atomic>

#include "platform/plat_tsa.h"
#include "platform/plat_types.h"

typedef void (*PlatThreadFn)(void *arg);

// A host thread started by plat_thread_new*. Opaque; freed by join (or when a detached thread
// ends).
struct PlatThread;

// Operating-system priorities for plat_thread_priority and friends.
enum {
  PLAT_PRIO_IDLE = -15,
  PLAT_PRIO_LOWEST = -2,
  PLAT_PRIO_BELOW_NORMAL = -1,
  PLAT_PRIO_NORMAL = 0,
  PLAT_PRIO_ABOVE_NORMAL = 1,
  PLAT_PRIO_HIGHEST = 2,
  PLAT_PRIO_TIME_CRITICAL = 15,
};

// Default stack reservation of a host thread.
constexpr u64 PLAT_THREAD_STACK_DEFAULT = 16ull << 20;

// Starts a thread running fn(arg). name (UTF-8 or NULL) is cut to the 15 bytes the system keeps,
// at a character boundary, and is set before fn runs. stack is the reservation in bytes (0: 16
// MiB). NULL when the thread cannot be had. Every thread made here first gives itself an
// alternate signal stack (plat_signal_stack_thread).
[[nodiscard]] PlatThread *plat_thread_new(PlatThreadFn fn, void *arg, const char *name);
[[nodiscard]] PlatThread *plat_thread_new_ex(PlatThreadFn fn, void *arg, const char *name, u64 stack);
// A detached thread as above; 1 when it started.
[[nodiscard]] int plat_thread_spawn(PlatThreadFn fn, void *arg, const char *name, u64 stack);
// Waits for the thread to end and frees its record.
void plat_thread_join(PlatThread *t);
// Waits at most ns (rounded up to whole milliseconds); 1 when the thread ended (record freed),
// 0 when it still runs (record kept).
[[nodiscard]] int plat_thread_join_ns(PlatThread *t, u64 ns);
// Lets the thread run on without being joined; its record is freed when it ends.
void plat_thread_detach(PlatThread *t);

// Processor masks cover logical processors 0 to 63. t NULL is the calling thread. Returns the
// previous mask, 0 on failure.
[[nodiscard]] u64 plat_thread_affinity(PlatThread *t, u64 mask);
// Sets the mask of every thread of the process; 1 when all took it.
[[nodiscard]] int plat_process_affinity(u64 mask);
// Physical cores the process may use; all = the process mask, first = the lowest usable
// logical processor of each counted core. 0 (and both masks 0) when the mask cannot be read.
int plat_cpu_cores(u64 *all, u64 *first);
// Logical processors the process may use, as it started (its affinity), at least 1.
int plat_cpu_count(void);

void plat_thread_priority(int prio);
// May be called before the thread has started running; it then takes the priority first.
void plat_thread_set_priority(PlatThread *t, int prio);
int plat_thread_priority_get(void);

// CPU time (system + user) in ns of a thread of this process by its id; 0 when unreadable.
u64 plat_thread_cpu_ns(u32 tid);
// CPU time of the calling thread in ns; 0 when unreadable.
u64 plat_self_cpu_ns(void);
void plat_yield(void);

// A lock that can be held exclusively or shared. Zero is the unlocked state: a zero-filled
// PlatMutex needs no init. Not recursive. A waiting writer holds back new readers.
struct CAPABILITY("mutex") PlatMutex {
  std::atomic<u32> s;   // holder bits and reader count (posix_lock.cpp)
  std::atomic<u32> ww;  // exclusive lockers in the slow path
};

// A condition variable, zero ready. Always waited on with a PlatMutex held exclusively.
struct PlatCond {
  std::atomic<u32> seq;
  std::atomic<u32> waiters;
};

// A recursive mutex; zero ready. owner is the holder's thread id (0 when free); it is read by
// other threads without the lock, so it is atomic.
struct CAPABILITY("mutex") PlatRMutex {
  PlatMutex m;
  std::atomic<u32> owner;
  u32 depth;
};

struct PlatEvent {
  PlatMutex m;
  PlatCond c;
  int set;
  int manual;
};

// 0 not run, 1 running, 2 done. Zero ready.
struct PlatOnce {
  std::atomic<i32> state;
};

void plat_mutex_init(PlatMutex *m);
// The call site recorded by the lock profiler is the caller's return address.
void plat_mutex_lock(PlatMutex *m) ACQUIRE(m);
void plat_mutex_lock_from(PlatMutex *m, void *call_site) ACQUIRE(m);
[[nodiscard]] int plat_mutex_trylock(PlatMutex *m) TRY_ACQUIRE(1, m);
void plat_mutex_unlock(PlatMutex *m) RELEASE(m);
void plat_mutex_lock_shared(PlatMutex *m) ACQUIRE_SHARED(m);
[[nodiscard]] int plat_mutex_trylock_shared(PlatMutex *m) TRY_ACQUIRE_SHARED(1, m);
void plat_mutex_unlock_shared(PlatMutex *m) RELEASE_SHARED(m);

void plat_cond_init(PlatCond *c);
void plat_cond_wait(PlatCond *c, PlatMutex *m) REQUIRES(m);
// ns is rounded up to whole milliseconds; UINT64_MAX waits without limit. 0 when the time ran
// out, 1 otherwise (woken, also spuriously). The result is a hint, not a failure: waiters check
// their condition again either way, so it may be ignored.
int plat_cond_wait_ns(PlatCond *c, PlatMutex *m, u64 ns) REQUIRES(m);
void plat_cond_signal(PlatCond *c);
void plat_cond_broadcast(PlatCond *c);

void plat_rmutex_lock(PlatRMutex *m) ACQUIRE(m);
// 1 when the caller now holds it (also when it already did), 0 when another thread does.
[[nodiscard]] int plat_rmutex_trylock(PlatRMutex *m) TRY_ACQUIRE(1, m);
void plat_rmutex_unlock(PlatRMutex *m) RELEASE(m);

void plat_event_init(PlatEvent *e, int manual, int initially_set);
void plat_event_set(PlatEvent *e);
void plat_event_wait(PlatEvent *e);
// Non-zero when the event was set (an automatic-reset event is cleared), 0 on time-out. A
// time-out is no failure, so a caller that only waits a while may ignore the result.
int plat_event_wait_ns(PlatEvent *e, u64 ns);

// Runs fn(arg) exactly once per PlatOnce; every caller returns after it has finished.
void plat_once(PlatOnce *once, void (*fn)(void *), void *arg);

// Lock profiler (KZV_LOCK_PROF): writes the worst ten rows of the hold table (holds != 0) or the
// wait table into buf as "%s exe+%#llx from exe+%#llx %.1f ms (%lld)" items ("" before the
// first, ";" before the others), resets the table's totals and returns the number of bytes
// written (without the terminator; at most size - 1).
int plat_lock_report(int holds, char *buf, size_t size);
