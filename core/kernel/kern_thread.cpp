// Guest threads: each one a host thread that runs translated code on a Cpu of its own, created
// by CreateThread, started by StartThread and ended by ExitThread; and the guest main thread.
#include <immintrin.h>

#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "core/diag/perf.h"
#include "core/kernel/kern_ap_int.h"
#include "core/kernel/kern_int.h"
#include "core/memory/memory.h"
#include "cpu/hostfn.h"

// Builds, runs and ends guest threads. thr_new allocates a thread's state, thr_link gives it a
// handle and puts it on g_all, and thr_spawn starts a host thread that parks in thread_main until
// the guest thread is started or closed. exit_now jumps back out of guest code to the host
// thread's own frame, which then calls thread_finish. The main thread has no such parking:
// kern_main_thread adopts the host thread that calls it.
RtThread *g_all;
RtThread *g_main;
u64 g_wseq;
u64 g_created;
u64 g_main_stack;
u64 g_next_id = 0x51;

namespace {

constexpr u64 TLR_SIZE = 1536;
constexpr u64 TLR_ALIGN = 512;
constexpr u64 TLR_SELF = 0x1F8;  // holds the address of the region's offset 0x200
constexpr u64 TLS_SIZE = 8192;
constexpr u64 SLEEP_SPIN_MAX_NS = 1000000;

void thread_finish(RtThread *t) {
  if (t->base_fiber) {
    plat_fiber_unself();
    t->base_fiber = nullptr;
  }
  // Done before t can be freed, so this host thread no longer refers to it; the wake-ups below
  // then record waker 0.
  tcur_set(nullptr);
  plat_mutex_lock(&G);
  core_put(t);
  acct(t, S_OFF);
  // Set before the wake-up, so a WaitSynchronization that looks again finds the thread signaled.
  t->exited = 1;
  wake_sync_waiters();
  // Once the handle is closed nobody else would free t; otherwise the exited thread stays
  // allocated for its handle.
  if (t->closed) thr_free(t);
  plat_mutex_unlock(&G);
}

// The body of a guest thread's host thread.
void thread_main(void *arg) {
  RtThread *t = static_cast<RtThread *>(arg);
  tcur_set(t);
  PlatIntr *h = ap_handle();
  plat_mutex_lock(&G);
  t->hthr = h;
  t->tid = plat_thread_id();
  while (!t->started && !t->closed) plat_cond_wait(&t->cv, &G);
  if (!t->started) {
    // Closed before anyone started it: nothing to run, and nobody else would end it.
    plat_mutex_unlock(&G);
    thread_finish(t);
    return;
  }
  core_take(t);
  plat_mutex_unlock(&G);
  // AArch64 needs a 16-byte aligned sp: a top of 0x1008 gives 0x1000.
  t->cpu->sp = t->stack_top & ~15ull;
  if (setjmp(t->exit_jmp) == 0) {
    rt_call(t->cpu, t->entry, 1, t->arg);
    char at[160];
    rt_fatal("guest thread %#x: entry %s returned (Meridel threads end with ExitThread)", t->handle,
             ldr_describe(t->entry, at, sizeof at));
  }
  // ExitThread lands here, on this host thread's own stack.
  thread_finish(tcur());
}

struct MainJob {
  void (*fn)(Cpu *);
};

// Unlike a guest thread's entry, fn may return; that and exit_now both end in thread_finish.
void guest_main_body(void *arg) {
  MainJob *job = static_cast<MainJob *>(arg);
  Cpu *c;
  kern_main_thread(&c);
  RtThread *t = tcur();
  if (setjmp(t->exit_jmp) == 0) job->fn(c);
  thread_finish(tcur());
}

}  // namespace

RtThread *thr_new(int prio, int core, u64 mask) {
  kern_touch_hooks();
  RtThread *t = static_cast<RtThread *>(calloc(1, sizeof(RtThread)));
  Cpu *c = static_cast<Cpu *>(plat_aligned_alloc(sizeof(Cpu), 64));
  if (!t || !c) rt_fatal("kernel: thread allocation");
  memset(c, 0, sizeof *c);
  plat_cond_init(&t->cv);
  t->prio = prio;
  t->core = core;
  t->mask = mask;
  // Core 0 is a real core, so the zero from calloc cannot mean that no core is held.
  t->cur_core = -1;
  t->tlr = static_cast<u8 *>(mem_kernel_alloc(TLR_SIZE, TLR_ALIGN));
  *reinterpret_cast<u64 *>(t->tlr + TLR_SELF) = (u64)(uintptr_t)(t->tlr + 0x200);
  t->tls = static_cast<u8 *>(mem_kernel_alloc(TLS_SIZE, 16));
  c->tpidrro = (u64)(uintptr_t)t->tlr;
  c->tpidr = (u64)(uintptr_t)t->tls;
  c->excl_addr = ~0ull;
  c->thread = t;
  t->cpu = t->cur = c;
  return t;
}

void thr_link(RtThread *t) {
  t->handle = h_new(O_THREAD, t);
  t->id = g_next_id++;
  t->all = g_all;
  g_all = t;
  ++g_created;
}

// Needs G held, since it edits g_all; t is gone afterwards.
void thr_free(RtThread *t) {
  for (RtThread **p = &g_all; *p; p = &(*p)->all) {
    if (*p == t) {
      *p = t->all;
      break;
    }
  }
  plat_intr_free(t->hthr);
  mem_kernel_free(t->tlr, TLR_SIZE);
  mem_kernel_free(t->tls, TLS_SIZE);
  plat_aligned_free(t->cpu);
  free(t);
}

void thr_spawn(RtThread *t) {
  if (!plat_thread_spawn(thread_main, t, "guest", KERN_GUEST_STACK)) {
    rt_fatal("kernel: cannot start a guest thread");
  }
}

// Only for t's own host thread, while thread_main or guest_main_body is still on its stack.
void exit_now(RtThread *t) { longjmp(t->exit_jmp, 1); }

// Waits of up to 1 ms spin on the clock for precision: 1000000 ns spins, 1000001 ns goes to
// plat_wait_ns.
void sleep_ns(u64 ns) {
  if (ns > SLEEP_SPIN_MAX_NS) {
    plat_wait_ns(ns);
    return;
  }
  u64 start = kern_now_ns();
  while (kern_now_ns() - start < ns) _mm_pause();
}

int st_of(int kind) {
  switch (kind) {
    case W_LOCK: return S_LOCK;
    case W_CONDVAR: return S_CV;
    case W_ADDRESS: return S_ADDR;
    default: return S_SYNC;
  }
}

// Repeat calls on the main thread return the same Cpu and handle; a call from another guest thread
// or from a second host thread is fatal.
u32 kern_main_thread(Cpu **out) {
  if (RtThread *me = tcur()) {
    if (!me->is_main) rt_fatal("kern_main_thread on guest thread %#x, not the main thread", me->handle);
    *out = me->cpu;
    return me->handle;
  }
  plat_mutex_lock(&G);
  bool taken = g_main != nullptr;
  plat_mutex_unlock(&G);
  if (taken) rt_fatal("kern_main_thread: the main thread already runs on another host thread");
  const RtGuestLayout *L = mem_layout();
  if (!L->pool) rt_fatal("kern_main_thread: the guest address space is not reserved");
  u64 top = L->stack.base + L->stack.size;
  u64 base = top - KERN_MAIN_STACK;
  if (!plat_mem_commit(base, KERN_MAIN_STACK)) {
    rt_fatal("kernel: commit the main thread stack at %#llx failed", (unsigned long long)base);
  }
  RtThread *t = thr_new(KERN_MAIN_PRIO, 0, KERN_CORE_MASK);
  t->started = 1;
  t->is_main = 1;
  t->stack_top = top;
  t->cpu->sp = top;
  t->tid = plat_thread_id();
  perf_main_thread();
  PlatIntr *h = ap_handle();
  plat_mutex_lock(&G);
  t->hthr = h;
  thr_link(t);
  g_main = t;
  // Pairs with the acquire load in kern_main_stack, which takes no lock and reports size 0 until
  // this store.
  __atomic_store_n(&g_main_stack, base, __ATOMIC_RELEASE);
  core_take(t);
  plat_mutex_unlock(&G);
  tcur_set(t);
  *out = t->cpu;
  return t->handle;
}

void kern_main_stack(u64 *base, u64 *size) {
  u64 b = __atomic_load_n(&g_main_stack, __ATOMIC_ACQUIRE);
  *base = b;
  *size = b ? KERN_MAIN_STACK : 0;
}

void kern_run_on_guest_main(void (*fn)(Cpu *)) {
  // job lives on this stack, which the join below keeps in place until the new thread is done with
  // it.
  MainJob job = {fn};
  PlatThread *th = plat_thread_new_ex(guest_main_body, &job, "guest main", KERN_GUEST_STACK);
  if (!th) rt_fatal("kernel: cannot start the guest main thread");
  plat_thread_join(th);
}

u64 kern_threads_created(void) {
  plat_mutex_lock(&G);
  u64 n = g_created;
  plat_mutex_unlock(&G);
  return n;
}
