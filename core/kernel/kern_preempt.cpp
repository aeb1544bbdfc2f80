// Asynchronous preemption: a thread that waits for a virtual core interrupts the worse-priority
// owner it asked to yield when that owner runs translated game code, which has no checkpoint in
// a tight loop. The owner is stopped through the platform's interruption, and only when it
// stands inside translated code (never in host code, which may hold host locks) its instruction
// pointer moves to kern_ap_stub; the yield itself then happens on the owner's own thread through
// the kernel's normal paths. The same setting turns on priority inheritance through lock waiters
// and the game's preemption-disable word.
#include <cpuid.h>

#include <atomic>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "core/kernel/kern_ap_int.h"
#include "core/kernel/kern_diag_int.h"
#include "cpu/exports.h"
#include "cpu/hostfn.h"

extern "C" {
extern u64 kern_ap_xsize, kern_ap_xmask;
extern u8 kern_ap_xsave, kern_ap_avx;
}

namespace {

constexpr u64 AP_PACE_NS = 1000000;
constexpr u64 AP_SPIN_NS = 250000;
constexpr int AP_LOG_MAX = 40;
constexpr int AP_MODULES = 16;

std::atomic<int> g_ap{-1};   // inheritance and the disable word honoured when > 0
std::atomic<int> g_ap_int;   // interrupts are sent when non-zero
u64 g_gen_lo, g_gen_hi;      // translated code: the range an interrupted rip may be redirected in
PlatOnce g_ap_once;

std::atomic<u64> g_ap_sent, g_ap_host, g_ap_deferred, g_ap_fail, g_ap_pc, g_ap_taken, g_ap_spin_ok;
int g_ap_log GUARDED_BY(G);

// The extended state the stub saves: everything the operating system enabled, except the AMX
// tile state, which needs a per-process permission this process never asks for (it stays in its
// initial state, and restoring it without the permission would fault).
void decide_xstate(void) {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) {
    kern_ap_xsave = 0;
    kern_ap_xsize = 512;
    return;
  }
  unsigned lo, hi;
  asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  u64 mask = ((u64)hi << 32 | lo) & ~((1ull << 17) | (1ull << 18));
  __cpuid_count(0xD, 0, a, b, c, d);
  kern_ap_xmask = mask;
  kern_ap_xsize = b < 576 ? 576 : b;  // legacy area and header at least
  kern_ap_avx = (mask & 4) ? 1 : 0;
  kern_ap_xsave = 1;
}

bool holds_entry(u64 lo, u64 hi) {
  const u64 entries[] = {(u64)(uintptr_t)kern_ap_stub, (u64)(uintptr_t)kern_checkpoint,
                         (u64)(uintptr_t)rt_svc, (u64)(uintptr_t)rt_dispatch,
                         (u64)(uintptr_t)&rt_call_args};
  for (u64 e : entries) {
    if (e >= lo && e <= hi) return true;
  }
  return false;
}

void decide(const RtModule *mods, int n) {
  const char *v = cfg_value("KZV_ASYNC_PREEMPT");
  bool all_off = v && v[0] == '0' && v[1] == 0;
  int ap = all_off ? 0 : 1;
  int ints = all_off || (v && v[0] == '2' && v[1] == 0) ? 0 : 1;
  u64 lo = 0, hi = 0;
  if (ap) {
    decide_xstate();
    u64 l = ~0ull, h = 0;
    for (int i = 0; i < n; ++i) {
      for (u64 k = 0; k < mods[i].count; ++k) {
        u64 a = (u64)(uintptr_t)mods[i].fns[k];
        if (a < l) l = a;
        if (a > h) h = a;
      }
    }
    if (n > 0 && l < h && !holds_entry(l, h)) {
      lo = l;
      hi = h;
      kern_host_track = 1;
    } else {
      rt_log("kernel: asynchronous preemption off: the lifted code range %#llx-%#llx holds host code",
             (unsigned long long)l, (unsigned long long)h);
      ap = 0;
      ints = 0;
    }
  }
  __atomic_store_n(&g_gen_lo, lo, __ATOMIC_RELAXED);
  __atomic_store_n(&g_gen_hi, hi, __ATOMIC_RELAXED);
  g_ap_int.store(ints, std::memory_order_relaxed);
  g_ap.store(ap, std::memory_order_release);
  u64 base = (u64)plat_exe_base();
  rt_log("kernel: asynchronous preemption of virtual cores %s, priority inheritance and preemption "
         "disable %s; lifted code exe+%#llx-exe+%#llx",
         ints ? "on" : "off", ap ? "on (KZV_ASYNC_PREEMPT=0 turns all off)" : "off",
         (unsigned long long)(lo ? lo - base : 0), (unsigned long long)(hi ? hi - base : 0));
}

void init_once(void *) {
  RtModule mods[AP_MODULES];
  int n = 0;
  // Without a game code library (tests of the kernel alone) there is no translated code.
  const char *v = cfg_value("KZV_ASYNC_PREEMPT");
  if (!(v && v[0] == '0' && v[1] == 0) && rt_game_try()) n = rt_linked_modules(mods, AP_MODULES);
  decide(mods, n);
}

bool in_gen(u64 rip) {
  return rip >= __atomic_load_n(&g_gen_lo, __ATOMIC_RELAXED) &&
         rip <= __atomic_load_n(&g_gen_hi, __ATOMIC_RELAXED) && rip != 0;
}

// Yields t's core when a queued thread that may use it has a better priority (G held).
bool yield_if_better(RtThread *t) REQUIRES(G) {
  int c = t->cur_core;
  if (c < 0 || !core_better_waiter(c, prio_of(t), false)) return false;
  core_put(t);
  if (t->cur_core < 0) {
    if (cores_enabled()) {
      core_take_gated(t);
    } else {
      acct(t, S_RUN);
    }
  }
  return true;
}

}  // namespace

void ap_init(void) { plat_once(&g_ap_once, init_once, nullptr); }

PlatIntr *ap_handle(void) {
  // Core diagnostics stop owners for an instant to sample them, through the same handle.
  if (!cores_enabled() || !(ap_int_on() || dg_on())) return nullptr;
  PlatIntr *h = plat_intr_self();
  if (!h) rt_log("kernel: no interruption handle for this thread: it is not preempted asynchronously");
  return h;
}

int ap_on(void) { return g_ap.load(std::memory_order_acquire) > 0; }

int ap_int_on(void) { return g_ap_int.load(std::memory_order_relaxed); }

u16 *ap_tlr(const RtThread *t) { return t->tlr ? reinterpret_cast<u16 *>(t->tlr + 0x100) : nullptr; }

int ap_disabled(const RtThread *t) {
  u16 *w = ap_tlr(t);
  return ap_on() && w && __atomic_load_n(w, __ATOMIC_RELAXED) != 0;
}

void ap_defer(RtThread *t) {
  if (u16 *w = ap_tlr(t)) __atomic_store_n(w + 1, (u16)1, __ATOMIC_RELAXED);
  g_ap_deferred.fetch_add(1, std::memory_order_relaxed);
}

int ap_try(RtThread *w) {
  RtThread *o = w->target;
  if (!o || o->cur_core < 0 || !load_i(&o->preempt)) return AP_NONE;
  if (!o->hthr || o->ap_pending) return AP_RETRY;
  if (load_i(&o->host_depth) > 0) {
    g_ap_host.fetch_add(1, std::memory_order_relaxed);
    return AP_RETRY;
  }
  if (ap_disabled(o)) {
    ap_defer(o);
    return AP_RETRY;
  }
  u64 now = kern_now_ns();
  if (o->ap_last && now - o->ap_last < AP_PACE_NS) return AP_RETRY;
  o->ap_last = now;
  u64 rip = 0, rsp = 0;
  if (!plat_intr_stop(o->hthr, &rip, &rsp)) {
    g_ap_fail.fetch_add(1, std::memory_order_relaxed);
    return AP_RETRY;
  }
  std::atomic<u64> *why = nullptr;
  if (!in_gen(rip)) {
    why = &g_ap_pc;
  } else if (load_i(&o->host_depth) > 0) {
    why = &g_ap_host;
  } else if (ap_disabled(o)) {
    if (u16 *d = ap_tlr(o)) __atomic_store_n(d + 1, (u16)1, __ATOMIC_RELAXED);
    why = &g_ap_deferred;
  }
  if (why) {
    if (!plat_intr_resume(o->hthr, 0)) {
      g_ap_fail.fetch_add(1, std::memory_order_relaxed);
      return AP_RETRY;
    }
    why->fetch_add(1, std::memory_order_relaxed);
    return AP_RETRY;
  }
  __atomic_store_n(&o->ap_rip, rip, __ATOMIC_RELAXED);
  o->ap_pending = 1;
  if (!plat_intr_resume(o->hthr, (u64)(uintptr_t)kern_ap_stub)) {
    o->ap_pending = 0;
    g_ap_fail.fetch_add(1, std::memory_order_relaxed);
    return AP_RETRY;
  }
  g_ap_sent.fetch_add(1, std::memory_order_relaxed);
  if (g_ap_log < AP_LOG_MAX) {
    ++g_ap_log;
    rt_log("kernel: interrupt %#x p%d at exe+%#llx rsp %#llx for %#x p%d", o->handle, o->prio,
           (unsigned long long)(rip - (u64)plat_exe_base()), (unsigned long long)rsp, w->handle, w->prio);
  }
  return AP_SENT;
}

extern "C" u64 kern_ap_rip(void) {
  RtThread *t = tcur();
  return __atomic_load_n(&t->ap_rip, __ATOMIC_RELAXED);
}

extern "C" void kern_ap_yield(void) {
  RtThread *t = tcur();
  plat_mutex_lock(&G);
  t->ap_pending = 0;
  if (load_i(&t->preempt) && t->cur_core >= 0 && !ap_disabled(t) && core_better_waiter(t->cur_core, prio_of(t), false)) {
    if (dg_on()) dg_where(t);
    g_ap_taken.fetch_add(1, std::memory_order_relaxed);
    yield_if_better(t);
  }
  plat_mutex_unlock(&G);
}

void ap_spin_for_grant(RtThread *t) {
  plat_mutex_unlock(&G);
  u64 until = kern_now_ns() + AP_SPIN_NS;
  while (load_i(&t->cur_core) < 0 && kern_now_ns() < until) __builtin_ia32_pause();
  plat_mutex_lock(&G);
  if (t->cur_core >= 0) g_ap_spin_ok.fetch_add(1, std::memory_order_relaxed);
}

void ap_sync(RtThread *t) {
  if (!ap_on()) return;
  plat_mutex_lock(&G);
  yield_if_better(t);
  plat_mutex_unlock(&G);
}

void ap_counters(ApCounters *out) {
  out->sent = g_ap_sent.load(std::memory_order_relaxed);
  out->host = g_ap_host.load(std::memory_order_relaxed);
  out->deferred = g_ap_deferred.load(std::memory_order_relaxed);
  out->fail = g_ap_fail.load(std::memory_order_relaxed);
  out->pc = g_ap_pc.load(std::memory_order_relaxed);
  out->taken = g_ap_taken.load(std::memory_order_relaxed);
  out->spin_ok = g_ap_spin_ok.load(std::memory_order_relaxed);
}

void kern_ap_test_decide(const RtModule *mods, int n) {
  ap_init();
  decide(mods, n);
}
