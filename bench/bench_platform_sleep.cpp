// How late sleeps wake: plat_sleep_ns and a bare clock_nanosleep side by side, on two threads at
// the same time, on a quiet machine and with two busy threads for every processor the process
// may use (more runnable threads than cores). The counters are overshoots past the asked time in
// microseconds, from all the row's sleeps of each kind: median, 90th and 99th percentile (nearest
// rank); x_bare_p99 is plat_sleep_ns's 99th percentile over the bare call's.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <thread>
#include <vector>

#include "bench/bench_smoke.h"
#include "platform/platform.h"

namespace {

// Two busy threads per processor the process may use, for the life of the object, when asked for.
class Load {
 public:
  explicit Load(bool on) {
    if (!on) return;
    for (int i = 0; i < 2 * plat_cpu_count(); i++)
      spinners_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~Load() {
    stop_.store(true);
    for (std::thread &t : spinners_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
};

// The q-th quantile of sorted samples by nearest rank: the smallest sample with at least q of
// them at or below it. Samples that are sorted give p50 <= p90 <= p99 by construction.
double quantile_us(const std::vector<u64> &sorted, double q) {
  if (sorted.empty()) return 0;
  size_t rank = (size_t)std::ceil(q * (double)sorted.size());
  if (rank < 1) rank = 1;
  return (double)sorted[rank - 1] / 1000.0;
}

void bare_sleep(u64 ns) {
  timespec ts = {(time_t)(ns / 1000000000ull), (long)(ns % 1000000000ull)};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
  }
}

// Overshoots (ns) of count sleeps of ns each by sleep, on a thread of its own: a thread's
// scheduling history follows it from one sleep to the next, so the two kinds of sleep must not
// share one.
template <class Sleep>
std::thread sleeper(Sleep sleep, u64 ns, int count, unsigned long slack, std::vector<u64> *late) {
  return std::thread([=] {
    prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0);
    late->reserve((size_t)count);
    for (int i = 0; i < count; i++) {
      const u64 t0 = plat_now_ns();
      sleep(ns);
      const u64 dt = plat_now_ns() - t0;
      late->push_back(dt > ns ? dt - ns : 0);
    }
  });
}

// Args: sleep ns, busy (0 or 1), the bare call's timer slack (0 the thread's default, which any
// plain sleep gets; 1 the least the system allows, which plat_sleep_ns asks for its timer). The
// two sleepers run at the same time, each about a second of sleeps (a few in a smoke run).
void BM_SleepLateness(benchmark::State &state) {
  const u64 ns = (u64)state.range(0);
  const int count = bench_smoke() ? 8 : (int)(1000000000ull / ns < 400 ? 400 : 1000000000ull / ns);
  std::vector<u64> plat, bare;
  for (auto _ : state) {
    Load load(state.range(1) != 0);
    const u64 t0 = plat_now_ns();
    std::thread a = sleeper(plat_sleep_ns, ns, count, 0, &plat);
    std::thread b = sleeper(bare_sleep, ns, count, (unsigned long)state.range(2), &bare);
    a.join();
    b.join();
    state.SetIterationTime((double)(plat_now_ns() - t0) * 1e-9);
  }
  std::sort(plat.begin(), plat.end());
  std::sort(bare.begin(), bare.end());
  state.counters["median_us"] = quantile_us(plat, 0.5);
  state.counters["p90_us"] = quantile_us(plat, 0.9);
  state.counters["p99_us"] = quantile_us(plat, 0.99);
  state.counters["bare_median_us"] = quantile_us(bare, 0.5);
  state.counters["bare_p90_us"] = quantile_us(bare, 0.9);
  state.counters["bare_p99_us"] = quantile_us(bare, 0.99);
  const double bp99 = quantile_us(bare, 0.99);
  state.counters["x_bare_p99"] = bp99 > 0 ? quantile_us(plat, 0.99) / bp99 : 0;
}

BENCHMARK(BM_SleepLateness)
    ->ArgsProduct({{100000, 1000000, 4000000}, {0, 1}, {0, 1}})
    ->ArgNames({"ns", "busy", "slack"})
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
