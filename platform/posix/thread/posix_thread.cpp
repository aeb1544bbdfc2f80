// Host threads on pthreads: creation with a name and a stack reservation, join, detach.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/plat_clock.h"
#include "platform/plat_proc.h"
#include "platform/plat_thread.h"
#include "platform/posix/thread/posix_lock_futex_int.h"
#include "platform/posix/thread/posix_thread_int.h"

namespace {

// One reference belongs to the running thread and one to the creator's handle; whoever drops the
// last frees t.
void drop_ref(PlatThread *t) {
  if (t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) free(t);
}

void *thread_main(void *p) {
  PlatThread *t = static_cast<PlatThread *>(p);
  plat_signal_stack_thread();
  if (t->name[0]) pthread_setname_np(pthread_self(), t->name);
  thread_publish_tid(t, (u32)syscall(SYS_gettid));
  t->fn(t->arg);
  // Set before the wake, so a timed joiner either sees 1 or is woken. The thread's own reference
  // keeps t alive through both steps.
  t->ended.store(1, std::memory_order_release);
  futex_wake(&t->ended, INT_MAX);
  drop_ref(t);
  return nullptr;
}

}  // namespace

PlatThread *plat_thread_new(PlatThreadFn fn, void *arg, const char *name) {
  return plat_thread_new_ex(fn, arg, name, 0);
}

PlatThread *plat_thread_new_ex(PlatThreadFn fn, void *arg, const char *name, u64 stack) {
  PlatThread *t = static_cast<PlatThread *>(calloc(1, sizeof(PlatThread)));
  if (!t) return nullptr;
  t->fn = fn;
  t->arg = arg;
  t->refs.store(2, std::memory_order_relaxed);
  t->prio_wanted.store(PRIO_NONE, std::memory_order_relaxed);
  if (name) thread_name_cut(t->name, name);

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    free(t);
    return nullptr;
  }
  // glibc maps the stack on demand: the size is a reservation, pages come as they are touched.
  pthread_attr_setstacksize(&attr, stack ? stack : PLAT_THREAD_STACK_DEFAULT);
  pthread_t h;
  int r = pthread_create(&h, &attr, thread_main, t);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    // No thread started, so nobody shares t and it can be freed whatever its count.
    free(t);
    return nullptr;
  }
  t->h = h;
  return t;
}

int plat_thread_spawn(PlatThreadFn fn, void *arg, const char *name, u64 stack) {
  PlatThread *t = plat_thread_new_ex(fn, arg, name, stack);
  if (!t) return 0;
  plat_thread_detach(t);
  return 1;
}

void plat_thread_join(PlatThread *t) {
  if (!t || !t->h) return;
  // Returns only after thread_main has dropped its reference, so the caller's is the last and t
  // can be freed directly.
  pthread_join(t->h, nullptr);
  free(t);
}

int plat_thread_join_ns(PlatThread *t, u64 ns) {
  if (!t || !t->h) return 0;
  // Rounds up to whole milliseconds: 1500000 ns waits up to 2000000.
  u64 limit = wait_limit_ns(ns);
  u64 start = plat_now_ns();
  u64 end = limit > ~0ull - start ? ~0ull : start + limit;
  // Waits on the ended word; pthread_join then only reaps a thread that has already finished.
  while (!t->ended.load(std::memory_order_acquire)) {
    u64 now = plat_now_ns();
    // On a time-out t stays with the caller, who may join again or detach it.
    if (now >= end) return 0;
    // May return early, for instance on a signal, so the loop checks ended again and waits only
    // for the time left.
    futex_wait_ns(&t->ended, 0, end == ~0ull ? ~0ull : end - now);
  }
  pthread_join(t->h, nullptr);
  free(t);
  return 1;
}

void plat_thread_detach(PlatThread *t) {
  if (!t || !t->h) return;
  pthread_detach(t->h);
  // Cleared before the reference is dropped, because a thread that has already ended leaves this
  // as the last one and t is freed here.
  t->h = 0;
  drop_ref(t);
}
