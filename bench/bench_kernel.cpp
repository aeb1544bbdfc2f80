// The guest kernel's costs, each beside the platform operation it rests on: a supervisor call
// against a host-function call, a core hand-off and an arbiter ping-pong between two guest
// threads against a condition-variable ping-pong of two host threads, a contended guest lock
// against a contended platform mutex, a guest fiber switch against the bare platform one, and the
// time a better-priority thread waits for the core of a tight loop with each preemption setting.
//
// The guest loops run on the guest main thread of one kernel kept for the whole run; the state
// loop of each benchmark runs there, the benchmark's own thread waits for it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "bench/bench_guest.h"
#include "core/base/cfg.h"
#include "core/kernel/kern_ap_int.h"
#include "core/kernel/kern_guest.h"
#include "core/kernel/kern_int.h"
#include "core/memory/memory.h"
#include "cpu/dispatch.h"
#include "cpu/exports.h"
#include "cpu/hostfn.h"
#include "cpu/hostfn_int.h"
#include "platform/platform.h"

namespace {

typedef std::function<void(Cpu *)> Job;

// The data the locks guard.
u64 counter;

void run_job(Cpu *c) { (*reinterpret_cast<const Job *>(c->x[0]))(c); }
void fiber_job(Cpu *c) {
  const std::function<u64(Cpu *)> *f = reinterpret_cast<const std::function<u64(Cpu *)> *>(c->x[0]);
  c->x[0] = (*f)(c);
}
void nothing(Cpu *) {}
void lifted_nothing(Cpu *) {}

// A stretch of translated code with a checkpoint about every 2 ms, as a loop with one indirect
// branch per 2 ms of work has; the code between checkpoints calls nothing. It ends with the
// thread when g_spin_quit is set. lifted_spin_end follows it in the same section and bounds the
// code range.
std::atomic<int> g_spin_quit;
__attribute__((section(".text.kzv_bench_lifted"), noinline)) void lifted_spin(Cpu *c) {
  while (!g_spin_quit.load(std::memory_order_relaxed)) {
    u64 t0 = __builtin_ia32_rdtsc();
    while (__builtin_ia32_rdtsc() - t0 < 5000000) {
    }
    kern_checkpoint();
  }
  kern_guest_svc(c, 0x0A, 0, 0, 0, 0, 0, 0);
}
__attribute__((section(".text.kzv_bench_lifted"), noinline)) void lifted_spin_end(Cpu *) {}

// Host functions are registered before anything seals the table (the dispatch benchmarks may).
const u64 a_job = hostfn_register("bench kernel job", run_job);
const u64 a_fiber = hostfn_register("bench kernel fiber", fiber_job);
const u64 a_nothing = hostfn_register("bench kernel nothing", nothing);
const u64 a_fib_init = hostfn_register("_ZN2vz2os15InitializeFiberEPNS0_9FiberTypeEPFS2_PvES3_S3_mi", kern_fiber_initialize);
const u64 a_fib_switch = hostfn_register("_ZN2vz2os13SwitchToFiberEPNS0_9FiberTypeE", kern_fiber_switch);

constexpr u64 kModuleBase = bench_module_base(1);
const u64 kModAddrs[] = {kModuleBase, kModuleBase + 4};
const GuestFn kModFns[] = {lifted_nothing, lifted_spin};
const RtModule kModule = {"bench-kernel", kModuleBase, 0x1000, kModAddrs, kModFns, 2};
const int module_added = bench_add_module(&kModule);

// The hand-over between the benchmark's thread and the guest main thread. Platform objects, which
// need no destruction: the guest main thread still waits on them when the process ends.
PlatMutex g_mu;
PlatCond g_cv;
const Job *g_job;
bool g_done;

void server(Cpu *c) {
  for (;;) {
    int away = kern_core_away();
    plat_mutex_lock(&g_mu);
    while (!g_job) plat_cond_wait(&g_cv, &g_mu);
    const Job *job = g_job;
    plat_mutex_unlock(&g_mu);
    kern_core_back(&away);
    (*job)(c);
    plat_mutex_lock(&g_mu);
    g_job = nullptr;
    g_done = true;
    plat_cond_broadcast(&g_cv);
    plat_mutex_unlock(&g_mu);
  }
}

// Runs job on the guest main thread and waits for it.
void on_guest(const Job &job) {
  static std::once_flag once;
  std::call_once(once, [] {
    mem_init();
    bench_seal();
    std::thread([] { kern_run_on_guest_main(server); }).detach();
  });
  plat_mutex_lock(&g_mu);
  g_done = false;
  g_job = &job;
  plat_cond_broadcast(&g_cv);
  while (!g_done) plat_cond_wait(&g_cv, &g_mu);
  plat_mutex_unlock(&g_mu);
}

u64 sv(Cpu *c, u32 n, u64 x0 = 0, u64 x1 = 0, u64 x2 = 0, u64 x3 = 0, u64 x4 = 0, u64 x5 = 0) {
  return kern_guest_svc(c, n, x0, x1, x2, x3, x4, x5);
}

u64 ga(const void *p) { return (u64)(uintptr_t)p; }

// A guest thread running fn until it returns, then ExitThread; core -2, or one core only.
u32 spawn(Cpu *c, const Job *fn, int core = -2) {
  u64 stack = ga(mem_kernel_alloc(0x10000, 16)) + 0x10000;
  sv(c, 0x08, 0, a_job, ga(fn), stack, 44, (u64)(u32)core);
  u32 h = (u32)c->x[1];
  sv(c, 0x09, h);
  return h;
}

void join(Cpu *c, u32 h) {
  u32 *arr = static_cast<u32 *>(mem_kernel_alloc(4, 4));
  *arr = h;
  sv(c, 0x18, 0, ga(arr), 1, ~0ull);
  sv(c, 0x16, h);
}

void exit_thread(Cpu *c) { sv(c, 0x0A); }

// ---- a call into the kernel

void BM_kernel_svc_round_trip(benchmark::State &state) {
  on_guest([&](Cpu *c) {
    for (auto _ : state) {
      c->x[1] = KERN_CUR_THREAD;
      rt_svc(c, 0x25, 0);
      benchmark::DoNotOptimize(c->x[1]);
    }
  });
}

void BM_host_function_call(benchmark::State &state) {
  on_guest([&](Cpu *c) {
    for (auto _ : state) benchmark::DoNotOptimize(rt_call(c, a_nothing, 0));
  });
}

// ---- two threads taking turns: one iteration is one turn each way

void BM_kernel_core_handoff_pair(benchmark::State &state) {
  on_guest([&](Cpu *c) {
    // Both threads may only use core 5: each yield hands the core to the other.
    sv(c, 0x0F, KERN_CUR_THREAD, 5, 0x20);
    static std::atomic<int> stop;
    stop.store(0);
    Job other = [](Cpu *tc) {
      while (!stop.load(std::memory_order_relaxed)) sv(tc, 0x0B, 0);
      exit_thread(tc);
    };
    u32 h = spawn(c, &other, 5);
    for (auto _ : state) sv(c, 0x0B, 0);
    stop.store(1);
    join(c, h);
    sv(c, 0x0F, KERN_CUR_THREAD, 0, 0x3F);
  });
}

void BM_kernel_arbiter_ping_pong(benchmark::State &state) {
  on_guest([&](Cpu *c) {
    u32 *ping = static_cast<u32 *>(mem_kernel_alloc(4, 4)), *pong = static_cast<u32 *>(mem_kernel_alloc(4, 4));
    static std::atomic<int> stop;
    stop.store(0);
    *ping = *pong = 0;
    Job other = [ping, pong](Cpu *tc) {
      for (;;) {
        while (__atomic_load_n(ping, __ATOMIC_ACQUIRE) == 0) sv(tc, 0x34, ga(ping), 2, 0, ~0ull);
        __atomic_store_n(ping, 0, __ATOMIC_RELAXED);
        if (stop.load(std::memory_order_relaxed)) break;
        __atomic_store_n(pong, 1, __ATOMIC_RELEASE);
        sv(tc, 0x35, ga(pong), 0, 0, 1);
      }
      exit_thread(tc);
    };
    u32 h = spawn(c, &other);
    for (auto _ : state) {
      __atomic_store_n(ping, 1, __ATOMIC_RELEASE);
      sv(c, 0x35, ga(ping), 0, 0, 1);
      while (__atomic_load_n(pong, __ATOMIC_ACQUIRE) == 0) sv(c, 0x34, ga(pong), 2, 0, ~0ull);
      __atomic_store_n(pong, 0, __ATOMIC_RELAXED);
    }
    stop.store(1);
    __atomic_store_n(ping, 1, __ATOMIC_RELEASE);
    sv(c, 0x35, ga(ping), 0, 0, 1);
    join(c, h);
  });
}

void BM_plat_cond_ping_pong(benchmark::State &state) {
  static PlatMutex m;
  static PlatCond cv;
  static int turn, stop;
  turn = stop = 0;
  std::thread other([] {
    plat_mutex_lock(&m);
    for (;;) {
      while (turn != 1 && !stop) plat_cond_wait(&cv, &m);
      if (stop) break;
      turn = 0;
      plat_cond_broadcast(&cv);
    }
    plat_mutex_unlock(&m);
  });
  plat_mutex_lock(&m);
  for (auto _ : state) {
    turn = 1;
    plat_cond_broadcast(&cv);
    while (turn != 0) plat_cond_wait(&cv, &m);
  }
  stop = 1;
  plat_cond_broadcast(&cv);
  plat_mutex_unlock(&m);
  other.join();
}

// ---- a lock that four threads want

constexpr int kContenders = 3;

void BM_kernel_contended_lock(benchmark::State &state) {
  on_guest([&](Cpu *c) {
    u32 *w = static_cast<u32 *>(mem_kernel_alloc(4, 4));
    static std::atomic<int> stop;
    static std::atomic<u64> others;
    stop.store(0);
    others.store(0);
    Job contender = [w](Cpu *tc) {
      u32 tag = tc->thread->handle;
      while (!stop.load(std::memory_order_relaxed)) {
        kern_guest_lock(tc, w, tag);
        ++counter;
        kern_guest_unlock(tc, w, tag);
        others.fetch_add(1, std::memory_order_relaxed);
      }
      exit_thread(tc);
    };
    u32 h[kContenders];
    for (u32 &t : h) t = spawn(c, &contender);
    u32 tag = c->thread->handle;
    for (auto _ : state) {
      kern_guest_lock(c, w, tag);
      ++counter;
      kern_guest_unlock(c, w, tag);
    }
    stop.store(1);
    for (u32 t : h) join(c, t);
    state.SetItemsProcessed((int64_t)(state.iterations() + others.load()));
  });
}

void BM_plat_contended_mutex(benchmark::State &state) {
  static PlatMutex m;
  static std::atomic<int> stop;
  static std::atomic<u64> others;
  stop.store(0);
  others.store(0);
  std::thread t[kContenders];
  for (std::thread &x : t) {
    x = std::thread([] {
      while (!stop.load(std::memory_order_relaxed)) {
        plat_mutex_lock(&m);
        ++counter;
        plat_mutex_unlock(&m);
        others.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  for (auto _ : state) {
    plat_mutex_lock(&m);
    ++counter;
    plat_mutex_unlock(&m);
  }
  stop.store(1);
  for (std::thread &x : t) x.join();
  state.SetItemsProcessed((int64_t)(state.iterations() + others.load()));
}

// ---- fibers: one iteration switches into a fiber and back

void BM_kernel_fiber_switch_pair(benchmark::State &state) {
  on_guest([&](Cpu *c) {
    static u8 *obj;
    obj = static_cast<u8 *>(mem_kernel_alloc(256, 16));
    static const std::function<u64(Cpu *)> body = [](Cpu *fc) -> u64 {
      for (;;) {
        fc->x[0] = 0;
        fc->pc = a_fib_switch;
        rt_dispatch(fc);
      }
    };
    u64 stack = ga(mem_kernel_alloc(0x10000, 16));
    rt_call(c, a_fib_init, 6, ga(obj), a_fiber, ga(&body), stack, 0x10000, 0);
    // As the game's code calls it: x0, the return address and a branch through the dispatcher.
    for (auto _ : state) {
      c->x[0] = ga(obj);
      c->x[30] = HOSTFN_RETURN;
      c->pc = a_fib_switch;
      rt_dispatch(c);
    }
    state.counters["per_switch"] =
        benchmark::Counter((double)state.iterations() * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  });
}

PlatFiber *g_main_fiber, *g_other_fiber;

void other_fiber(void *) {
  for (;;) plat_fiber_switch(g_main_fiber);
}

void BM_plat_fiber_switch_pair(benchmark::State &state) {
  g_main_fiber = plat_fiber_self();
  if (!g_other_fiber) g_other_fiber = plat_fiber_new(0, other_fiber, nullptr);
  for (auto _ : state) plat_fiber_switch(g_other_fiber);
  state.counters["per_switch"] =
      benchmark::Counter((double)state.iterations() * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  plat_fiber_unself();
}

// ---- a better thread behind a tight loop: one iteration is the wait for the core

// The guest main thread (priority 30) and the loop (priority 50) may use core 0 only; each
// iteration the main thread lets the core go for 200 us, then takes it back behind the loop,
// timed from the request to the grant. Argument: KZV_ASYNC_PREEMPT.
void BM_kernel_grant_behind_loop(benchmark::State &state) {
  on_guest([&](Cpu *c) {
    if (rt_dispatch_lookup(kModuleBase + 4) != lifted_spin) {
      state.SkipWithError("the dispatcher was built without this benchmark's module");
      return;
    }
    const char *mode = state.range(0) == 0 ? "0" : state.range(0) == 1 ? "1" : "2";
    cfg_set("KZV_ASYNC_PREEMPT", mode);
    static const u64 addrs[] = {kModuleBase + 4, kModuleBase + 8};
    static const GuestFn fns[] = {lifted_spin, lifted_spin_end};
    RtModule m = {"bench-spin", kModuleBase + 4, 8, addrs, fns, 2};
    kern_ap_test_decide(&m, 1);
    sv(c, 0x0F, KERN_CUR_THREAD, 0, 1);
    sv(c, 0x0D, KERN_CUR_THREAD, 30);
    g_spin_quit.store(0);
    u64 stack = ga(mem_kernel_alloc(0x10000, 16)) + 0x10000;
    sv(c, 0x08, 0, kModuleBase + 4, 0, stack, 50, 0);
    u32 h = (u32)c->x[1];
    sv(c, 0x09, h);
    ApCounters n0;
    ap_counters(&n0);
    for (auto _ : state) {
      int away = kern_core_away();
      plat_sleep_ns(200000);
      u64 t0 = plat_now_ns();
      kern_core_back(&away);
      state.SetIterationTime((double)(plat_now_ns() - t0) * 1e-9);
    }
    g_spin_quit.store(1);
    join(c, h);
    sv(c, 0x0D, KERN_CUR_THREAD, 44);
    sv(c, 0x0F, KERN_CUR_THREAD, 0, 0x3F);
    ApCounters n;
    ap_counters(&n);
    state.counters["interrupts"] = (double)(n.sent - n0.sent);
  });
}

}  // namespace

BENCHMARK(BM_kernel_svc_round_trip);
BENCHMARK(BM_host_function_call);
BENCHMARK(BM_kernel_core_handoff_pair)->UseRealTime();
BENCHMARK(BM_kernel_arbiter_ping_pong)->UseRealTime();
BENCHMARK(BM_plat_cond_ping_pong)->UseRealTime();
BENCHMARK(BM_kernel_contended_lock)->UseRealTime();
BENCHMARK(BM_plat_contended_mutex)->UseRealTime();
BENCHMARK(BM_kernel_fiber_switch_pair);
BENCHMARK(BM_plat_fiber_switch_pair);
BENCHMARK(BM_kernel_grant_behind_loop)->Arg(0)->Arg(1)->Arg(2)->UseManualTime();
