// What the sampling profiler costs the threads it samples: frames of a fixed amount of work on a
// thread taken as the game's main thread (a stand-in for the title's frame loop, whose frame time
// this process cannot measure), first with the profiler off, then with it sampling every thread
// of the process with call stacks, side by side in one run. The counters give both frame times
// and their ratio (on / off).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/diag/prof_sampler_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_sys.h"

namespace {

constexpr int FRAMES = 200;

// About a millisecond of dependent arithmetic: a frame's work.
__attribute__((noinline)) u64 frame_work(u64 x) {
  for (int i = 0; i < 400000; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    asm volatile("" : "+r"(x));
  }
  return x;
}

// Mean frame time in ns over FRAMES frames.
double frames_ns(u64 *sink) {
  const u64 t0 = plat_now_ns();
  for (int f = 0; f < FRAMES; ++f) *sink += frame_work(*sink + (u64)f);
  return (double)(plat_now_ns() - t0) / FRAMES;
}

void BM_prof_frame_time_off_vs_on(benchmark::State &state) {
  const std::string out = std::string(KZV_TEST_TMP) + "/bench_prof.txt";
  setenv("KZV_PROFILE_CHAINS", "1", 1);
  __atomic_store_n(&prof_main_tid, plat_thread_id(), __ATOMIC_RELAXED);
  u64 sink = 1;
  double off = 0, on = 0;
  for (auto _ : state) {
    unsetenv("KZV_PROFILE");
    off += frames_ns(&sink);
    setenv("KZV_PROFILE", out.c_str(), 1);
    if (!prof_sampler_start()) {
      state.SkipWithError("the profiler did not start");
      break;
    }
    on += frames_ns(&sink);
    state.PauseTiming();
    prof_sampler_write();
    prof_sampler_test_reset();
    state.ResumeTiming();
  }
  unsetenv("KZV_PROFILE");
  unsetenv("KZV_PROFILE_CHAINS");
  __atomic_store_n(&prof_main_tid, 0, __ATOMIC_RELAXED);
  benchmark::DoNotOptimize(sink);
  const double n = (double)state.iterations();
  if (n > 0 && off > 0) {
    state.counters["frame_ms_off"] = off / n / 1e6;
    state.counters["frame_ms_on"] = on / n / 1e6;
    state.counters["ratio_on_off"] = on / off;
  }
}
BENCHMARK(BM_prof_frame_time_off_vs_on)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
