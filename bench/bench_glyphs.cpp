// The button sheet's costs beside a plain copy of the same 4 MiB, in turns within each iteration
// (the one that goes first changing every iteration):
// - the recognition hash over the 1024 rows against memcpy of 4 MiB: hash_ms, memcpy_ms and
//   hash_vs_memcpy (the hash's time over the copy's);
// - a whole redraw of the sheet (hash, the copy back from the pristine picture and the icons
//   of every cell with art, keyboard icons: 27 of the 40 cells) against the same memcpy:
//   redraw_ms and redraw_vs_memcpy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/cfg.h"
#include "tests/ui/glyphs/sheet_art.h"
#include "ui/glyphs/glyphs_int.h"

namespace {

using clk = std::chrono::steady_clock;

double ns_since(clk::time_point t0) {
  return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(clk::now() - t0).count();
}

template <class F>
void against_memcpy(benchmark::State &state, F &&work, const char *name) {
  const std::vector<u8> sheet = glyph_test_sheet();
  std::vector<u8> dst(sheet.size());
  double ours = 0, copy = 0;
  bool first_ours = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; turn++) {
      const bool mine = (turn == 0) == first_ours;
      const auto t0 = clk::now();
      if (mine) work(sheet);
      else memcpy(dst.data(), sheet.data(), sheet.size());
      benchmark::ClobberMemory();
      (mine ? ours : copy) += ns_since(t0);
    }
    first_ours = !first_ours;
  }
  const double n = (double)state.iterations();
  state.counters[std::string(name) + "_ms"] = ours / n / 1e6;
  state.counters["memcpy_ms"] = copy / n / 1e6;
  state.counters[std::string(name) + "_vs_memcpy"] = copy > 0 ? ours / copy : 0;
}

void BM_GlyphsHashVsMemcpy(benchmark::State &state) {
  against_memcpy(
      state, [](const std::vector<u8> &s) { benchmark::DoNotOptimize(glyphs_sheet_hash(s.data(), 4096)); }, "hash");
}
BENCHMARK(BM_GlyphsHashVsMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlyphsRedrawVsMemcpy(benchmark::State &state) {
  // No pads for the keyboard icons; given back afterwards, since later rows open virtual pads.
  const char *had = getenv("KZV_INPUT");
  const std::string input_before = had ? had : "";
  setenv("KZV_INPUT", "none", 1);
  cfg_set("KZV_BUTTON_ICONS", "keyboard");
  const std::vector<u8> sheet = glyph_test_sheet();
  glyphs_test_reset();
  glyphs_test_accept(glyphs_sheet_hash(sheet.data(), 4096));
  std::vector<u8> lin(sheet.size());
  against_memcpy(
      state,
      [&](const std::vector<u8> &s) {
        memcpy(lin.data(), s.data(), s.size());
        if (!glyphs_apply(0x1000, GLYPHS_FORMAT_RGBA8, 1024, 1024, lin.data(), 4096)) abort();
      },
      "redraw");
  glyphs_test_accept(0);
  glyphs_test_reset();
  cfg_set("KZV_BUTTON_ICONS", "");
  if (had)
    setenv("KZV_INPUT", input_before.c_str(), 1);
  else
    unsetenv("KZV_INPUT");
}
BENCHMARK(BM_GlyphsRedrawVsMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
