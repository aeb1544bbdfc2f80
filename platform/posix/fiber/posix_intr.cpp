// Thread interruption: a real-time signal to the target thread, whose handler publishes its
// machine context and waits until the controller lets it go, perhaps at another instruction.
//
// PlatIntr.state: IDLE -> REQUESTED (the controller asked) -> STOPPED (the handler published
// the context and waits) -> RESUMING (the controller is done) -> IDLE (the handler returns). A
// controller that gives up before the handler ran moves REQUESTED back to IDLE. PlatIntr.sent
// is 1 while a signal is on its way or its handler runs, so there is never more than one: a
// stop that finds one on its way lets it serve the new request instead of sending another.
//
// The handler and the controller's side do without sanitizer instrumentation: the handler runs
// at any instruction of the target, even inside a sanitizer's runtime, and the context it
// publishes lives on the target's stack.
#include <dlfcn.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/plat_clock.h"
#include "platform/posix/proc/posix_signals_int.h"
#include "platform/plat_fiber.h"
#include "platform/plat_thread.h"
#include "platform/plat_sample.h"

struct PlatIntr {
  u32 state;       // state and sent only through __atomic builtins: the handler calls nothing
  u32 sent;
  u32 sleepers;    // sides asleep on state: a change of state needs a wake only then
  u32 tid;
  ucontext_t *uc;  // the stopped thread's context, valid while STOPPED
};

namespace {

enum : u32 { IDLE, REQUESTED, STOPPED, RESUMING };

// How long a controller waits for the target to reach its handler (it needs the processor).
constexpr u64 STOP_WAIT_NS = 100000000;
// Both sides usually answer within microseconds: spin that long before sleeping on the futex.
constexpr int SPINS = 2000;

PlatOnce install_once;
int install_ok;

int intr_signal() { return posix_intr_signal(); }

#define NO_SAN __attribute__((disable_sanitizer_instrumentation))

// A futex call by hand: no errno, no library, safe inside the handler.
NO_SAN inline long raw_futex(u32 *w, int op, u32 v, const timespec *ts) {
  long r;
  register const timespec *r10 asm("r10") = ts;
  asm volatile("syscall"
               : "=a"(r)
               : "0"((long)SYS_futex), "D"(w), "S"((long)op), "d"((long)v), "r"(r10)
               : "rcx", "r11", "memory");
  return r;
}

NO_SAN u32 load(u32 *w) { return __atomic_load_n(w, __ATOMIC_SEQ_CST); }

NO_SAN void store(u32 *w, u32 v) { __atomic_store_n(w, v, __ATOMIC_SEQ_CST); }

// Sleeps on p->state while it is v, at most until ts (NULL: no limit).
NO_SAN void sleep_while(PlatIntr *p, u32 v, const timespec *ts) {
  __atomic_add_fetch(&p->sleepers, 1, __ATOMIC_SEQ_CST);
  if (load(&p->state) == v) raw_futex(&p->state, FUTEX_WAIT_PRIVATE, v, ts);
  __atomic_sub_fetch(&p->sleepers, 1, __ATOMIC_SEQ_CST);
}

// Sets p->state and wakes the other side if it sleeps.
NO_SAN void set_state(PlatIntr *p, u32 v) {
  store(&p->state, v);
  if (load(&p->sleepers)) raw_futex(&p->state, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

// Spins while *w is (is_equal) or is not (!is_equal) v, a bounded number of times.
NO_SAN void spin_while(u32 *w, u32 v, bool is_equal) {
  for (int i = 0; i < SPINS && (load(w) == v) == is_equal; i++) __builtin_ia32_pause();
}

NO_SAN bool cas(u32 *w, u32 from, u32 to) {
  return __atomic_compare_exchange_n(w, &from, to, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

NO_SAN void intr_handler(int, siginfo_t *si, void *ucv) {
  if (si->si_code != SI_QUEUE) return;
  PlatIntr *p = static_cast<PlatIntr *>(si->si_value.sival_ptr);
  if (!p) return;
  p->uc = static_cast<ucontext_t *>(ucv);
  if (!cas(&p->state, REQUESTED, STOPPED)) {
    store(&p->sent, 0);  // the request was abandoned; the last touch of p
    return;
  }
  if (load(&p->sleepers)) raw_futex(&p->state, FUTEX_WAKE_PRIVATE, 1, nullptr);
  spin_while(&p->state, STOPPED, true);
  while (load(&p->state) == STOPPED) sleep_while(p, STOPPED, nullptr);
  store(&p->sent, 0);  // before IDLE, so the next stop sends a signal of its own
  store(&p->state, IDLE);
}

void install(void *) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = intr_handler;
  sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  auto set = &sigaction;
#if KZV_TSAN
  // The thread sanitizer defers signals to its own safe points and hands the handler a copy of
  // the context; the handler must see the real one and run at once.
  if (void *real = dlsym(RTLD_NEXT, "sigaction")) set = reinterpret_cast<decltype(set)>(real);
#endif
  install_ok = set(intr_signal(), &sa, nullptr) == 0;
}

NO_SAN int send(PlatIntr *p) {
  siginfo_t si;
  memset(&si, 0, sizeof si);
  si.si_signo = intr_signal();
  si.si_code = SI_QUEUE;
  si.si_pid = getpid();
  si.si_uid = getuid();
  si.si_value.sival_ptr = p;
  return syscall(SYS_rt_tgsigqueueinfo, getpid(), (pid_t)p->tid, intr_signal(), &si) == 0;
}

}  // namespace

namespace {

PlatIntr *make(u32 tid) {
  plat_once(&install_once, install, nullptr);
  if (!install_ok || !tid) return nullptr;
  PlatIntr *p = static_cast<PlatIntr *>(calloc(1, sizeof(PlatIntr)));
  if (!p) return nullptr;
  p->tid = tid;
  return p;
}

// Stops p's thread, waiting at most wait_ns for it to reach the handler; 1 with it stopped.
NO_SAN int stop(PlatIntr *p, u64 wait_ns) {
  if (!p || p->tid == (u32)syscall(SYS_gettid)) return 0;
  u64 deadline = plat_now_ns() + wait_ns;
  for (;;) {
    u32 s = load(&p->state);
    if (s == RESUMING) {  // the handler of the last stop is on its way out
      if (plat_now_ns() >= deadline) return 0;
      sched_yield();
      continue;
    }
    if (s != IDLE) return 0;  // already stopped: stop and resume come in pairs
    if (cas(&p->state, IDLE, REQUESTED)) break;
  }
  if (__atomic_exchange_n(&p->sent, 1, __ATOMIC_SEQ_CST) == 0 && !send(p)) {
    store(&p->sent, 0);
    store(&p->state, IDLE);
    return 0;
  }
  spin_while(&p->state, STOPPED, false);
  while (load(&p->state) != STOPPED) {
    u64 now = plat_now_ns();
    if (now >= deadline) {
      if (cas(&p->state, REQUESTED, IDLE)) return 0;
      continue;  // it stopped just now
    }
    timespec ts = {(time_t)((deadline - now) / 1000000000ull),
                   (long)((deadline - now) % 1000000000ull)};
    sleep_while(p, REQUESTED, &ts);
  }
  return 1;
}

}  // namespace

PlatIntr *plat_intr_self(void) { return make((u32)syscall(SYS_gettid)); }

PlatIntr *plat_intr_of(u32 tid) { return make(tid); }

void plat_intr_free(PlatIntr *p) {
  if (!p) return;
  // A signal on its way carries this address: keep the record rather than free it.
  if (load(&p->sent) != 0 || load(&p->state) != IDLE) return;
  free(p);
}

NO_SAN int plat_intr_stop(PlatIntr *p, u64 *rip, u64 *rsp) {
  if (!stop(p, STOP_WAIT_NS)) return 0;
  *rip = (u64)p->uc->uc_mcontext.gregs[REG_RIP];
  *rsp = (u64)p->uc->uc_mcontext.gregs[REG_RSP];
  return 1;
}

NO_SAN int plat_intr_stop_regs(PlatIntr *p, u64 wait_ns, PlatIntrRegs *out) {
  if (!out || !stop(p, wait_ns)) return 0;
  const greg_t *g = p->uc->uc_mcontext.gregs;
  out->rip = (u64)g[REG_RIP];
  out->rsp = (u64)g[REG_RSP];
  out->rbp = (u64)g[REG_RBP];
  return 1;
}

NO_SAN int plat_intr_pending(PlatIntr *p) {
  return p && load(&p->state) == IDLE && load(&p->sent) != 0;
}

NO_SAN int plat_intr_resume(PlatIntr *p, u64 rip) {
  if (!p || load(&p->state) != STOPPED) return 0;
  if (rip) p->uc->uc_mcontext.gregs[REG_RIP] = (greg_t)rip;
  set_state(p, RESUMING);
  return 1;
}
