// Reuse of recorded draws: the heavy vkframe frame's replay per op with the draw cache on and
// KZV_REUSE=0 against KZV_REUSE=1, both in their own boot of the title (bench_vk_title.cpp), the
// first frames left out. The heavy frame's ops are nearly all draws, so the figure is the replay's
// CPU per draw within a few per cent. The row's time is the replay's per op; counters:
// replay_ns_per_op, hit_rate (draws reused of the draws looked up), and on the reuse row ratio =
// with reuse / without.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_vk_title.h"

namespace {

void BM_VkReuseReplayPerOp(benchmark::State &state) {
  const bool reuse = state.range(0) != 0;
  const BenchVkframe &r = bench_vkframe(reuse ? BENCH_REPLAY_REUSE : BENCH_REPLAY_CACHE);
  std::string error = r.error;
  if (error.empty() && reuse && r.reuse_looked == 0) error = "no draw was looked up for reuse";
  for (auto _ : state) {
    if (!error.empty()) break;
    state.SetIterationTime(r.replay_ns_per_op / 1e9);
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.counters["replay_ns_per_op"] = r.replay_ns_per_op;
  state.counters["hit_rate"] = r.reuse_looked > 0 ? r.reuse_hits / r.reuse_looked : 0;
  if (reuse) {
    const BenchVkframe &off = bench_vkframe(BENCH_REPLAY_CACHE);
    if (off.error.empty() && off.replay_ns_per_op > 0) state.counters["ratio"] = r.replay_ns_per_op / off.replay_ns_per_op;
  }
}
BENCHMARK(BM_VkReuseReplayPerOp)
    ->ArgName("reuse")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
