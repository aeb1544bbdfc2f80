// The hacks on hot paths: the guest counter read through the turbo clock (every counter read of
// the game), against the real counter and the raw platform counter; and the seeds handed to the
// game's random generators from many threads at once, from a few call sites and from many.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/hack/hack.h"
#include "core/hack/hack_int.h"
#include "core/kernel/kern.h"
#include "platform/plat_clock.h"

namespace {

void BM_PlatCounter(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(plat_counter());
}
BENCHMARK(BM_PlatCounter);

void BM_TicksReal(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(rt_ticks_real());
}
BENCHMARK(BM_TicksReal);

// At speed 4, so the mapping is not the identity; readers on 1 and 6 threads share the segment.
void BM_TurboClock(benchmark::State &state) {
  static const bool fast = [] {
    turbo_test_apply(4);
    return true;
  }();
  benchmark::DoNotOptimize(fast);
  for (auto _ : state) benchmark::DoNotOptimize(turbo_clock(rt_ticks_real()));
}
BENCHMARK(BM_TurboClock)->Threads(1)->Threads(6);

// The seed set once and the call sites claimed before the timing (a claim logs a line).
constexpr u64 kManySites = 192;
void seed_ready(void) {
  static const bool ready = [] {
    setenv("KZV_SEED", "0x5EED", 1);
    seed_test_reset();
    for (u64 i = 0; i < kManySites; ++i) seed_tick(0x7100000000ull + 0x40 * i);
    return true;
  }();
  benchmark::DoNotOptimize(ready);
}

// Range(0): the number of call sites the threads spread over; each thread starts at its own.
void BM_SeedTick(benchmark::State &state) {
  seed_ready();
  u64 sites = (u64)state.range(0);
  u64 i = (u64)state.thread_index() * 7;
  for (auto _ : state) {
    benchmark::DoNotOptimize(seed_tick(0x7100000000ull + 0x40 * (i % sites)));
    ++i;
  }
}
BENCHMARK(BM_SeedTick)->Arg(4)->Arg(kManySites)->Threads(6);

}  // namespace
