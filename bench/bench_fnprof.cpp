// The function-entry hook as the game library calls it at every function entry while its
// profiling flag is on: an address the sequence watch does not follow (one multiply and a short
// probe of the hook table) against a call of an empty exported function, side by side in one run
// (counters hit_ns, empty_ns and their ratio).
#include <benchmark/benchmark.h>

#include "core/diag/seqwatch_int.h"
#include "cpu/exports.h"
#include "cpu/fnprof.h"
#include "platform/plat_clock.h"

extern "C" __attribute__((noinline, visibility("default"))) void bench_fnprof_empty(u64 addr, u64 lr, u64 x0) {
  benchmark::DoNotOptimize(addr);
}

namespace {

// A watch that follows 300 functions of a main module at 0x7000000000, as a node table does.
void watch_some(void) {
  seqwatch_test_reset();
  for (u64 i = 0; i < 300; ++i) seq_hook_add(0x7000100000 + 0x40 * i, SEQ_ENTER);
  seqw.seq_on.store(1);
  fnprof_watch.store(seq_hit);
}

void BM_FnprofHitUnwatched(benchmark::State &state) {
  watch_some();
  void (*volatile hit)(u64, u64, u64) = fnprof_hit;
  void (*volatile empty)(u64, u64, u64) = bench_fnprof_empty;
  constexpr int N = 4096;
  u64 hit_ns = 0, empty_ns = 0, calls = 0;
  for (auto _ : state) {
    void (*h)(u64, u64, u64) = hit;
    void (*e)(u64, u64, u64) = empty;
    const u64 t0 = plat_now_ns();
    for (int i = 0; i < N; ++i) h(0x7000200000 + 4 * (u64)i, 0x7000000100, 0x20000000);
    const u64 t1 = plat_now_ns();
    for (int i = 0; i < N; ++i) e(0x7000200000 + 4 * (u64)i, 0x7000000100, 0x20000000);
    const u64 t2 = plat_now_ns();
    hit_ns += t1 - t0;
    empty_ns += t2 - t1;
    calls += N;
  }
  state.counters["hit_ns"] = calls ? (double)hit_ns / (double)calls : 0;
  state.counters["empty_ns"] = calls ? (double)empty_ns / (double)calls : 0;
  state.counters["hit_over_empty"] = empty_ns ? (double)hit_ns / (double)empty_ns : 0;
  state.SetItemsProcessed((int64_t)calls);
  seqwatch_test_reset();
}
BENCHMARK(BM_FnprofHitUnwatched);

}  // namespace
