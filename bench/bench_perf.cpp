// The statistics hub's recording call perf_end beside a relaxed atomic addition, the least a
// shared counter costs: perf_end adds a clock read and a thread-id compare. Side by side in one
// run, with the ratio as the counter x_atomic_add.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/diag/perf_int.h"

namespace {

using Clock = std::chrono::steady_clock;

int keep_cores(u64 *all, u64 *one) { return *all = *one = 0, 0; }
int no_affinity(u64) { return 1; }

std::atomic<u64> g_sink;

// role 0: the render thread alone (plain additions); 1: a replay thread is registered (atomic
// additions); 2: a thread whose time is ignored.
void BM_PerfEnd(benchmark::State &state) {
  const int role = (int)state.range(0);
  perf_reset();
  perf_test_cpu(keep_cores, no_affinity);
  if (role != 2) perf_present_at(1, 1000);
  if (role == 1) std::thread([] { perf_replay_thread(); }).join();
  const u64 t0 = perf_begin();
  u64 calls = 0;
  double end_ns = 0, add_ns = 0;
  for (auto _ : state) {
    constexpr int kBatch = 1000;
    auto a = Clock::now();
    for (int i = 0; i < kBatch; ++i) perf_end(PERF_TEX, t0);
    auto b = Clock::now();
    for (int i = 0; i < kBatch; ++i) g_sink.fetch_add((u64)i, std::memory_order_relaxed);
    auto c = Clock::now();
    end_ns += std::chrono::duration<double, std::nano>(b - a).count();
    add_ns += std::chrono::duration<double, std::nano>(c - b).count();
    calls += kBatch;
  }
  state.counters["perf_end_ns"] = calls ? end_ns / (double)calls : 0;
  state.counters["atomic_add_ns"] = calls ? add_ns / (double)calls : 0;
  state.counters["x_atomic_add"] = add_ns > 0 ? end_ns / add_ns : 0;
  perf_test_cpu(nullptr, nullptr);
  perf_reset();
}
BENCHMARK(BM_PerfEnd)->Arg(0)->Arg(1)->Arg(2)->ArgName("role");

}  // namespace
