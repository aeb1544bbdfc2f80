// The heavy vkframe title's frame time (1280 x 720, 2,000 draw repetitions over 8 passes, the
// software driver) against vkref drawing the same picture with plain Vulkan: the title's mean
// interval between presents, the first frames left out, and vkref's mean frame time (--time).
// Rows: the replay's defaults; recording in chunks (KZV_REPLAY_PAR=1, on the kind without
// samples-passed counting, which keeps submissions serial); reusing recorded draws
// (KZV_DRAW_CACHE=1 KZV_REUSE=1). The row's time is the title's; counters: kzv_ms, vkref_ms,
// ratio = kzv / vkref, and for reuse hit_rate: draws reused of the draws looked up.
#include <benchmark/benchmark.h>

#include "bench/bench_vk_title.h"

namespace {

void BM_VkframeHeavyVsVkref(benchmark::State &state) {
  const BenchReplay how = (BenchReplay)state.range(0);
  static const char *const k_label[BENCH_REPLAY_N] = {"defaults", "chunks", "reuse", "draw cache", "capture"};
  state.SetLabel(k_label[how]);
  const BenchVkframe &k = bench_vkframe(how);
  const BenchVkref &v = bench_vkref();
  std::string error = !k.error.empty() ? k.error : v.error;
  if (error.empty() && how == BENCH_REPLAY_REUSE && k.reuse_looked == 0) error = "no draw was looked up for reuse";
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
  if (how == BENCH_REPLAY_REUSE) state.counters["hit_rate"] = k.reuse_hits / k.reuse_looked;
}
BENCHMARK(BM_VkframeHeavyVsVkref)
    ->ArgName("replay")
    ->DenseRange(BENCH_REPLAY_DEFAULT, BENCH_REPLAY_REUSE)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
