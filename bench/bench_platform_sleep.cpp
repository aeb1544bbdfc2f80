// How late sleeps wake: plat_sleep_ns beside a bare clock_nanosleep, on a quiet machine and with a
// thread spinning on every processor. The counters are overshoots past the asked time in
// microseconds (median, 90th and 99th percentile of the iterations); the time per iteration is
// the whole sleep.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

// One busy thread per online processor for the life of the object, when asked for.
class Load {
 public:
  explicit Load(bool on) {
    if (!on) return;
    for (int i = 0; i < plat_cpu_count(); i++)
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

template <class Sleep>
void measure(benchmark::State &state, Sleep sleep) {
  const u64 ns = (u64)state.range(0);
  Load load(state.range(1) != 0);
  std::vector<u64> late;
  late.reserve(4096);
  for (auto _ : state) {
    u64 t0 = plat_now_ns();
    sleep(ns);
    u64 dt = plat_now_ns() - t0;
    late.push_back(dt > ns ? dt - ns : 0);
  }
  std::sort(late.begin(), late.end());
  auto at = [&](double q) { return (double)late[(size_t)(q * (double)(late.size() - 1))] / 1000.0; };
  state.counters["median_us"] = at(0.5);
  state.counters["p90_us"] = at(0.9);
  state.counters["p99_us"] = at(0.99);
}

void BM_PlatSleepNs(benchmark::State &state) { measure(state, plat_sleep_ns); }

// A relative clock_nanosleep with the thread's timer slack set for the run: arg 2 is 0 for the
// thread's default (what any plain sleep gets), 1 for the least the system allows.
void BM_ClockNanosleep(benchmark::State &state) {
  long before = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  prctl(PR_SET_TIMERSLACK, (unsigned long)state.range(2), 0, 0, 0);
  measure(state, [](u64 ns) {
    timespec ts = {(time_t)(ns / 1000000000ull), (long)(ns % 1000000000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
  });
  if (before > 0) prctl(PR_SET_TIMERSLACK, (unsigned long)before, 0, 0, 0);
}

void sleep_args(benchmark::internal::Benchmark *b, bool slack) {
  for (int busy : {0, 1})
    for (long ns : {100000l, 1000000l, 4000000l}) {
      if (slack) {
        for (long s : {0l, 1l}) b->Args({ns, busy, s});
      } else {
        b->Args({ns, busy});
      }
    }
}

BENCHMARK(BM_PlatSleepNs)
    ->Apply([](benchmark::internal::Benchmark *b) { sleep_args(b, false); })
    ->ArgNames({"ns", "busy"})
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_ClockNanosleep)
    ->Apply([](benchmark::internal::Benchmark *b) { sleep_args(b, true); })
    ->ArgNames({"ns", "busy", "slack"})
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
