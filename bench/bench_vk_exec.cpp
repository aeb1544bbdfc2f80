// The replay of the heavy vkframe frame (2,000 draw repetitions over 8 passes, 1280 x 720) into
// Vulkan command buffers on the software driver, per op, against the front end's recording of the
// same ops: both measured in one boot of the title (bench_vk_title.cpp), the first frames left out.
// The row's time is the replay's per op; counters: replay_ns_per_op, front_ns_per_op, ratio =
// replay / front end, ops_per_frame.
#include <benchmark/benchmark.h>

#include "bench/bench_vk_title.h"

namespace {

void BM_VkReplayPerOpVsFrontEnd(benchmark::State &state) {
  const BenchVkframe &r = bench_vkframe();
  for (auto _ : state) {
    if (!r.error.empty()) break;
    state.SetIterationTime(r.replay_ns_per_op / 1e9);
  }
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  state.counters["replay_ns_per_op"] = r.replay_ns_per_op;
  state.counters["front_ns_per_op"] = r.front_ns_per_op;
  state.counters["ratio"] = r.front_ns_per_op > 0 ? r.replay_ns_per_op / r.front_ns_per_op : 0;
  state.counters["ops_per_frame"] = r.ops_per_frame;
}
BENCHMARK(BM_VkReplayPerOpVsFrontEnd)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
