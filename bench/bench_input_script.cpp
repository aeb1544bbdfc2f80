// script_apply runs in every read of every player: its cost with a recording of 10^4 events
// loaded (2000 presses by ticks before the world clock, 8000 by world milliseconds after it,
// read in the middle of the race) against an empty script, in one run so the ratio shows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "input/input_bind_int.h"
#include "input/input_hooks.h"
#include "input/input_script_int.h"

namespace {

uint64_t ticks(void) { return 6000; }
int64_t world_us(void) { return 4000LL * 16600; }
void quiet(const char *, void *) {}

// A recording as the recorder writes it: buttons and stick segments, one after another.
std::string recording(int events) {
  static const char *const names[] = {"A", "B", "ZR", "LSTICK 12000 -300", "RSTICK 0 32767", "DOWN"};
  std::string s = "# Recorded input (KZV_INPUT_RECORD); frame = 60 Hz ticks of game time, @ms = world clock.\n";
  char line[96];
  int ticked = events / 5;
  for (int i = 0; i < events; i++) {
    if (i < ticked)
      snprintf(line, sizeof line, "%d %s %d\n", i, names[i % 6], 1 + i % 7);
    else
      snprintf(line, sizeof line, "@%.1f %s %.1f\n", (i - ticked) * 16.6, names[i % 6], 16.6 * (1 + i % 7));
    s += line;
  }
  return s;
}

void BM_ScriptApply(benchmark::State &state) {
  static const InputHooks hooks = {nullptr, nullptr, nullptr, nullptr, ticks, world_us, nullptr, nullptr};
  input_hooks_set(&hooks);
  input_bind_test_log(quiet, nullptr);
  script_test_reset();
  std::string text = recording((int)state.range(0));
  script_load_text(text.data(), text.size());
  for (auto _ : state) {
    uint64_t b = 0;
    int32_t sl[2] = {0, 0}, sr[2] = {0, 0};
    script_apply(&b, sl, sr, 0);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(sl);
  }
  state.counters["events"] = (double)script_test_count();
  script_test_reset();
  input_bind_test_log(nullptr, nullptr);
  input_hooks_set(nullptr);
}
BENCHMARK(BM_ScriptApply)->Arg(0)->Arg(10000);

}  // namespace
