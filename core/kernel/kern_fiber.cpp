// Guest fibers: each SDK FiberType runs on a host fiber of its own with a Cpu of its own, so a
// guest switch is a host fiber switch plus a change of the running Cpu. A fiber may be resumed by
// any thread, but by one at a time.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/kernel/kern_int.h"
#include "cpu/hostfn.h"

struct Fiber {
  u64 addr;   // guest address of the game's FiberType: the fiber's identity
  u64 func;   // guest fiber function
  u64 arg;
  u64 stack;  // guest stack base
  u64 size;
  Cpu *cpu;
  PlatFiber *host;
  int state;    // 0 not started, 1 started, 2 finished
  int running;  // atomic: 1 while some thread runs it
};

namespace {

constexpr int FIBER_MAX = 1024;
constexpr u64 FIBER_HOST_STACK = 0x10000000ull;

PlatMutex g_fiber_lock;
Fiber *g_fibers[FIBER_MAX] GUARDED_BY(g_fiber_lock);
int g_fiber_top GUARDED_BY(g_fiber_lock);  // slots at and above it were never used: lookups stop there

int fiber_slot_locked(u64 addr) REQUIRES_SHARED(g_fiber_lock) {
  for (int i = 0; i < g_fiber_top; ++i) {
    if (g_fibers[i] && g_fibers[i]->addr == addr) return i;
  }
  return -1;
}

Fiber *fiber_find(u64 addr) {
  plat_mutex_lock_shared(&g_fiber_lock);
  int i = fiber_slot_locked(addr);
  Fiber *f = i < 0 ? nullptr : g_fibers[i];
  plat_mutex_unlock_shared(&g_fiber_lock);
  return f;
}

constexpr u64 FPCR_FZ = 1ull << 24;

// The common tail of every return into a context, on the host thread that now runs it. The host
// fiber switch restored this context's own floating-point control, made for the FPCR it ran with
// (was); the guest's FPCR came over from the context left, so the host control is set again only
// when the flush-to-zero mode differs (reading it is costly).
RtThread *fiber_resumed(u64 was) {
  RtThread *t = tcur();
  if ((t->cur->fpcr ^ was) & FPCR_FZ) rt_fpcr_sync(t->cur);
  if (Fiber *left = t->leaving) {
    __atomic_store_n(&left->running, 0, __ATOMIC_RELEASE);
    t->leaving = nullptr;
  }
  if (t->exit_pending && !t->fiber) exit_now(t);
  return t;
}

// Switches t from the Cpu running now to the fiber to (null: the thread's own context). Returns
// when some thread switches back to the context that called it.
void fiber_switch_to(RtThread *t, Cpu *from, Fiber *to) {
  if (!t->base_fiber) {
    t->base_fiber = plat_fiber_self();
    if (!t->base_fiber) rt_fatal("kernel: cannot make the thread a fiber");
  }
  Cpu *next = to ? to->cpu : t->cpu;
  if (to) {
    int idle = 0;
    if (!__atomic_compare_exchange_n(&to->running, &idle, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
      rt_fatal("SwitchToFiber(%#llx): the fiber is running", (unsigned long long)to->addr);
    }
    if (to->state == 2) rt_fatal("SwitchToFiber(%#llx): the fiber has finished", (unsigned long long)to->addr);
    if (to->state == 0) {
      next->sp = (to->stack + to->size) & ~15ull;
      to->state = 1;
    }
  }
  next->tpidr = from->tpidr;
  next->tpidrro = from->tpidrro;
  next->fpcr = from->fpcr;
  next->fpsr = from->fpsr;
  next->excl_addr = ~0ull;
  next->thread = t;
  t->leaving = t->fiber;
  t->fiber = to;
  t->cur = next;
  int depth = t->host_depth;
  u64 was = from->fpcr;
  plat_fiber_switch(to ? to->host : t->base_fiber);
  // Perhaps on another host thread now: the record of the thread that runs this context.
  store_i(&fiber_resumed(was)->host_depth, depth);
}

void fiber_main(void *arg) {
  Fiber *f = static_cast<Fiber *>(arg);
  RtThread *t = fiber_resumed(0);  // a new host fiber starts with the default control
  store_i(&t->host_depth, 0);
  u64 next = rt_call(f->cpu, f->func, 1, f->arg);
  f->state = 2;
  Fiber *to = nullptr;
  if (next) {
    to = fiber_find(next);
    if (!to) {
      rt_fatal("fiber %#llx returned %#llx, which is not an initialized fiber", (unsigned long long)f->addr,
               (unsigned long long)next);
    }
  }
  fiber_switch_to(tcur(), f->cpu, to);
  rt_fatal("fiber %#llx resumed after it finished", (unsigned long long)f->addr);
}

}  // namespace

void kern_fiber_initialize(Cpu *c) {
  u64 addr = c->x[0];
  plat_mutex_lock(&g_fiber_lock);
  int i = fiber_slot_locked(addr);
  Fiber *f;
  if (i >= 0) {
    f = g_fibers[i];
    if (__atomic_load_n(&f->running, __ATOMIC_ACQUIRE)) {
      plat_mutex_unlock(&g_fiber_lock);
      rt_fatal("InitializeFiber(%#llx): the fiber is running", (unsigned long long)addr);
    }
    plat_fiber_free(f->host);
  } else {
    f = static_cast<Fiber *>(calloc(1, sizeof(Fiber)));
    Cpu *cpu = static_cast<Cpu *>(plat_aligned_alloc(sizeof(Cpu), 64));
    if (!f || !cpu) rt_fatal("kernel: fiber allocation");
    f->cpu = cpu;
    for (i = 0; i < FIBER_MAX && g_fibers[i]; ++i) {
    }
    if (i == FIBER_MAX) {
      plat_mutex_unlock(&g_fiber_lock);
      rt_fatal("kernel: more than %d fibers", FIBER_MAX);
    }
    g_fibers[i] = f;
    if (i >= g_fiber_top) g_fiber_top = i + 1;
  }
  memset(f->cpu, 0, sizeof(Cpu));
  f->cpu->excl_addr = ~0ull;
  f->addr = addr;
  f->func = c->x[1];
  f->arg = c->x[2];
  f->stack = c->x[3];
  f->size = c->x[4];
  f->state = 0;
  f->running = 0;
  f->host = plat_fiber_new(FIBER_HOST_STACK, fiber_main, f);
  plat_mutex_unlock(&g_fiber_lock);
  if (!f->host) rt_fatal("kernel: cannot create a host fiber");
}

void kern_fiber_finalize(Cpu *c) {
  u64 addr = c->x[0];
  plat_mutex_lock(&g_fiber_lock);
  int i = fiber_slot_locked(addr);
  if (i < 0) {
    plat_mutex_unlock(&g_fiber_lock);
    rt_fatal("FinalizeFiber(%#llx): not an initialized fiber", (unsigned long long)addr);
  }
  Fiber *f = g_fibers[i];
  g_fibers[i] = nullptr;
  plat_mutex_unlock(&g_fiber_lock);
  if (__atomic_load_n(&f->running, __ATOMIC_ACQUIRE)) {
    rt_fatal("FinalizeFiber(%#llx): the fiber is running", (unsigned long long)addr);
  }
  plat_fiber_free(f->host);
  plat_aligned_free(f->cpu);
  free(f);
}

void kern_fiber_switch(Cpu *c) {
  RtThread *t = c->thread;
  if (!t) rt_fatal("SwitchToFiber on a host thread");
  u64 addr = c->x[0];
  Fiber *to = nullptr;
  if (addr) {
    to = fiber_find(addr);
    if (!to) rt_fatal("SwitchToFiber(%#llx): not an initialized fiber", (unsigned long long)addr);
  }
  if (to != t->fiber) fiber_switch_to(t, c, to);
}

void kern_fiber_current(Cpu *c) {
  RtThread *t = c->thread;
  c->x[0] = t && t->fiber ? t->fiber->addr : 0;
}

// ExitThread while a guest fiber runs: the thread's own context, resumed, ends the thread.
[[noreturn]] void kern_exit_from_fiber(RtThread *t) {
  t->exit_pending = 1;
  t->leaving = t->fiber;
  t->fiber = nullptr;
  t->cur = t->cpu;
  plat_fiber_switch(t->base_fiber);
  rt_fatal("kernel: ExitThread on a fiber came back");
}

// The SDK's four fiber functions run on the kernel's host fibers.
HOST_OVERRIDE("_ZN2vz2os15InitializeFiberEPNS0_9FiberTypeEPFS2_PvES3_S3_mi", kern_fiber_initialize);
HOST_OVERRIDE("_ZN2vz2os13FinalizeFiberEPNS0_9FiberTypeE", kern_fiber_finalize);
HOST_OVERRIDE("_ZN2vz2os13SwitchToFiberEPNS0_9FiberTypeE", kern_fiber_switch);
HOST_OVERRIDE("_ZN2vz2os15GetCurrentFiberEv", kern_fiber_current);
