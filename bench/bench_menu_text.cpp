// menu_text is called for every text of every menu and overlay frame: with the settings
// unchanged it should cost little more than an empty call.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/base/cfg.h"
#include "ui/text/ui_text.h"

namespace {

__attribute__((noinline)) const char *empty_call(uint32_t id) {
  benchmark::DoNotOptimize(id);
  return "";
}

void BM_EmptyCall(benchmark::State &state) {
  uint32_t id = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(empty_call(id));
    id = (id + 7) % UI_TEXT_COUNT;
  }
}
BENCHMARK(BM_EmptyCall);

// The menu language is the last row, so each lookup walks every code.
void BM_MenuTextUnchangedSettings(benchmark::State &state) {
  unsetenv("KZV_MENU_LANG");
  cfg_set("KZV_MENU_LANG", "th");
  uint32_t id = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(menu_text(id));
    id = (id + 7) % UI_TEXT_COUNT;
  }
}
BENCHMARK(BM_MenuTextUnchangedSettings);

}  // namespace
