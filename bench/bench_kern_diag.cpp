// What the scheduling diagnostics cost when they are off, beside the kernel work they sit in.
// Each instrument is one flag test on a kernel path: state accounting on every state change, the
// event recorder on every state change and wake. The pairs below run the instrumented call with
// the instrument off against the same work without it (a plain state store); the kernel's own
// lock hand-off, which passes through several of them, is BM_kernel_contended_lock in
// bench_kernel.cpp, measured with the instruments off, and BM_diag_acct_trace_on shows the cost
// when the scheduling trace is on. The core-wait diagnostics (KZV_CORE_DIAG) are measured the
// same way at the hook where a core is given up, and at the exit from host code.
#include <benchmark/benchmark.h>

#include "core/base/host.h"
#include "core/kernel/kern_diag_int.h"
#include "core/kernel/kern_int.h"
#include "cpu/kern_link.h"

namespace {

// A bare thread record: accounting touches only its own fields.
RtThread *bare_thread(void) {
  static RtThread t{};
  t.handle = 0x1234;
  return &t;
}

// Runs fn on the bare thread record once per iteration.
template <class Fn>
void each(benchmark::State &state, Fn fn) {
  RtThread *t = bare_thread();
  for (auto _ : state) {
    fn(t);
    benchmark::ClobberMemory();
  }
}

// Alternates the thread between two states through fn, once per iteration.
template <class Fn>
void toggling(benchmark::State &state, Fn fn) {
  int st = S_RUN;
  each(state, [&](RtThread *t) {
    fn(t, st);
    st ^= S_RUN ^ S_CORE;
  });
}

// The work of a state change without any instrument.
__attribute__((noinline)) void plain_state(RtThread *t, int st) { t->st = st; }

void BM_diag_state_change_plain(benchmark::State &state) { toggling(state, plain_state); }

void BM_diag_acct_off(benchmark::State &state) {
  u32 saved = rt_trace;
  rt_trace &= ~(u32)RT_TRACE_SCHED;
  toggling(state, [](RtThread *t, int st) { acct(t, st); });
  rt_trace = saved;
}

void BM_diag_acct_trace_on(benchmark::State &state) {
  u32 saved = rt_trace;
  rt_trace |= RT_TRACE_SCHED;
  toggling(state, [](RtThread *t, int st) { acct(t, st); });
  rt_trace = saved;
}

// The recorder's hook on a wake, not recording: the flag test and nothing else.
__attribute__((noinline)) void wake_with_hook(RtThread *t) {
  t->woke = 1;
  if (g_crit_on.load(std::memory_order_relaxed)) crit_add(CRIT_WAKE, t->handle, t->waker, 0, t->wobj, 0);
}
__attribute__((noinline)) void wake_without_hook(RtThread *t) { t->woke = 1; }

void BM_diag_wake_plain(benchmark::State &state) { each(state, wake_without_hook); }

void BM_diag_wake_crit_off(benchmark::State &state) { each(state, wake_with_hook); }

// The core-wait diagnostics' hook where a core is given up, off: the flag test and nothing else
// (the same test guards each of their hooks on the core and supervisor-call paths).
__attribute__((noinline)) void put_with_hook(RtThread *t) REQUIRES(G) {
  t->cur_core = -1;
  if (dg_on()) dg_put(t);
}
__attribute__((noinline)) void put_without_hook(RtThread *t) { t->cur_core = -1; }

void BM_diag_core_put_plain(benchmark::State &state) { each(state, put_without_hook); }

void BM_diag_core_put_core_diag_off(benchmark::State &state) {
  g_diag.store(0, std::memory_order_relaxed);
  RtThread *t = bare_thread();
  plat_mutex_lock(&G);
  for (auto _ : state) {
    put_with_hook(t);
    benchmark::ClobberMemory();
  }
  plat_mutex_unlock(&G);
}

// Leaving host code with a pending yield request, core diagnostics off.
void BM_diag_host_left_core_diag_off(benchmark::State &state) {
  g_diag.store(0, std::memory_order_relaxed);
  each(state, kern_host_left);
}

}  // namespace

BENCHMARK(BM_diag_state_change_plain);
BENCHMARK(BM_diag_acct_off);
BENCHMARK(BM_diag_acct_trace_on);
BENCHMARK(BM_diag_wake_plain);
BENCHMARK(BM_diag_wake_crit_off);
BENCHMARK(BM_diag_core_put_plain);
BENCHMARK(BM_diag_core_put_core_diag_off);
BENCHMARK(BM_diag_host_left_core_diag_off);
