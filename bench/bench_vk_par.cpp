// The heavy vkframe title (1280 x 720, the software driver; the kind that counts no samples passed,
// whose submissions the chunked replay may cut) replayed serially and in chunks on 1, 2, 4 and 8
// recording threads beside the replay thread, side by side in one run: the replay's wall time per
// submission, and for the chunked rows the time from the start of the chunks to the first send. Counters: sub_ms, first_send_ms (chunked rows), serial_sub_ms, ratio = sub_ms /
// serial_sub_ms, cores (logical processors of the machine). A smoke run takes the light title
// with small chunks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_smoke.h"
#include "bench/bench_vk_title.h"
#include "platform/plat_thread.h"
#include "tests/support/child.h"

namespace {

struct ParRun {
  std::string error;
  double sub_ms = 0;         // replay wall time per measured submission
  double first_send_ms = -1; // chunked: first send after the chunks start, per chunked submission
  unsigned long long chunked = 0;
};

// threads < 0: serial.
ParRun run_heavy(int threads) {
  ParRun v;
  const std::string dir = bench_profile_dir("bench_vkpar", &v.error);
  if (dir.empty()) return v;
  const bool smoke = bench_smoke();
  std::vector<std::string> env = {"KZV_REPLAY_PAR=" + std::string(threads < 0 ? "0" : "1"), "KZV_REPLAY_PAR_WARM=0"};
  if (threads >= 0) env.push_back("KZV_REPLAY_PAR_THREADS=" + std::to_string(threads));
  if (smoke) env.insert(env.end(), {"KZV_REPLAY_PAR_DRAWS=4", "KZV_REPLAY_PAR_FIRST=1"});
  const char *title = smoke ? KZV_TITLE_VKFRAME_NOCOUNT_DIR : KZV_TITLE_VKFRAME_HEAVY_NOCOUNT_DIR;
  const ChildResult c = run_program(KZV_VKFRAME_RUN, {title, dir, "6", "2"}, env);
  const std::string &out = c.output;
  const size_t at = out.find("vkframe-run: frames ");
  unsigned long long frames = 0, front = 0, replay = 0, ops = 0, subs = 0;
  double ms = 0;
  if (at == std::string::npos || c.exit_code != 0 ||
      sscanf(out.c_str() + at,
             "vkframe-run: frames %llu ms_per_frame %lf front_ns %llu replay_ns %llu replay_ops %llu submits %llu",
             &frames, &ms, &front, &replay, &ops, &subs) != 6 ||
      subs == 0) {
    v.error = "the heavy title run gave no figures (exit " + std::to_string(c.exit_code) + "): " +
              (out.size() > 600 ? out.substr(out.size() - 600) : out);
    return v;
  }
  v.sub_ms = (double)replay / 1e6 / (double)subs;
  const size_t p = out.rfind("perf: replay in chunks: ");
  if (threads >= 0 && p != std::string::npos) {
    sscanf(out.c_str() + p, "perf: replay in chunks: %llu", &v.chunked);
    const size_t f = out.find("first send ", p);
    if (f != std::string::npos) v.first_send_ms = strtod(out.c_str() + f + 11, nullptr);
  }
  if (threads >= 0 && v.chunked == 0) v.error = "no measured submission went in chunks";
  return v;
}

const ParRun &run_cached(int threads) {
  static std::map<int, ParRun> runs;
  auto it = runs.find(threads);
  if (it == runs.end()) it = runs.emplace(threads, run_heavy(threads)).first;
  return it->second;
}

void BM_VkParHeavy(benchmark::State &state) {
  const int threads = (int)state.range(0);
  const ParRun &serial = run_cached(-1);
  const ParRun &r = run_cached(threads);
  const std::string error = !serial.error.empty() ? serial.error : r.error;
  for (auto _ : state) {
    if (!error.empty()) break;
    state.SetIterationTime(r.sub_ms / 1e3);
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.counters["sub_ms"] = r.sub_ms;
  state.counters["serial_sub_ms"] = serial.sub_ms;
  state.counters["ratio"] = serial.sub_ms > 0 ? r.sub_ms / serial.sub_ms : 0;
  if (threads >= 0) state.counters["first_send_ms"] = r.first_send_ms;
  state.counters["cores"] = plat_cpu_count();
  state.SetLabel(threads < 0 ? "serial" : std::to_string(threads) + " workers besides the replay thread");
}
BENCHMARK(BM_VkParHeavy)
    ->Arg(-1)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
