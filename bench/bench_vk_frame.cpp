// The heavy vkframe title's frame time (1280 x 720, 2,000 draw repetitions over 8 passes, the
// software driver) against vkref drawing the same picture with plain Vulkan: the title's mean
// interval between presents, the first frames left out, and vkref's mean frame time (--time).
// The row's time is the title's; counters: kzv_ms, vkref_ms and ratio = kzv / vkref.
#include <benchmark/benchmark.h>

#include "bench/bench_vk_title.h"

namespace {

void BM_VkframeHeavyVsVkref(benchmark::State &state) {
  const BenchVkframe &k = bench_vkframe();
  const BenchVkref &v = bench_vkref();
  const std::string error = !k.error.empty() ? k.error : v.error;
  for (auto _ : state) {
    if (!error.empty()) break;
    state.SetIterationTime(k.ms_per_frame / 1e3);
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.counters["kzv_ms"] = k.ms_per_frame;
  state.counters["vkref_ms"] = v.ms_per_frame;
  state.counters["ratio"] = v.ms_per_frame > 0 ? k.ms_per_frame / v.ms_per_frame : 0;
}
BENCHMARK(BM_VkframeHeavyVsVkref)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
