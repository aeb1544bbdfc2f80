// The graphics capture on the vkframe title (the heavy one; the light one in a smoke run):
// - the frame time while a capture records the measured frames but the last, against the same
//   run without a capture: plain_ms, recording_ms and x_slower (recording over plain);
// - `kzv --replay` of that capture: the replay's submits per frame (what its "cap: frame" lines
//   report) against the recorded run's frame time: replay_ms, recorded_ms and x_faster (recorded
//   over replay).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/bench_vk_title.h"
#include "tests/support/child.h"

namespace {

void BM_CapRecordingVsPlain(benchmark::State &state) {
  const BenchVkframe &plain = bench_vkframe(), &rec = bench_vkframe(BENCH_REPLAY_CAPTURE);
  const std::string error = !plain.error.empty() ? plain.error : rec.error;
  for (auto _ : state) {
    if (!error.empty()) break;
    state.SetIterationTime(rec.ms_per_frame / 1e3);
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.counters["plain_ms"] = plain.ms_per_frame;
  state.counters["recording_ms"] = rec.ms_per_frame;
  state.counters["x_slower"] = plain.ms_per_frame > 0 ? rec.ms_per_frame / plain.ms_per_frame : 0;
}
BENCHMARK(BM_CapRecordingVsPlain)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CapReplayVsRecorded(benchmark::State &state) {
  const BenchVkframe &rec = bench_vkframe(BENCH_REPLAY_CAPTURE);
  std::string error = rec.error;
  double sum = 0;
  int frames = 0;
  if (error.empty()) {
    const ChildResult c = run_kzv({"--replay", rec.capture_dir}, {std::string("KZV_GAME_DIR=") + bench_vkframe_title()});
    for (size_t at = c.output.find("cap: frame "); at != std::string::npos; at = c.output.find("cap: frame ", at + 1)) {
      unsigned long long n = 0;
      double ms = 0;
      if (sscanf(c.output.c_str() + at, "cap: frame %llu: submits %lf ms", &n, &ms) == 2) sum += ms, frames++;
    }
    if (c.exit_code != 0 || !frames)
      error = "the replay gave no frame times (exit " + std::to_string(c.exit_code) + "): " +
              (c.output.size() > 600 ? c.output.substr(c.output.size() - 600) : c.output);
  }
  const double replay_ms = frames ? sum / frames : 0;
  for (auto _ : state) {
    if (!error.empty()) break;
    state.SetIterationTime(replay_ms / 1e3);
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.counters["replay_ms"] = replay_ms;
  state.counters["recorded_ms"] = rec.ms_per_frame;
  state.counters["x_faster"] = replay_ms > 0 ? rec.ms_per_frame / replay_ms : 0;
  state.counters["frames"] = frames;
}
BENCHMARK(BM_CapReplayVsRecorded)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
