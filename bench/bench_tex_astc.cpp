// ASTC decoding of a 1024x1024 picture compressed by astcenc, at three footprints: on one
// thread, with the "astc" worker pool, and beside astcenc's own decompression of the same file.
// Mpx/s (millions of texels per second) is the figure to compare. astcenc is a program, not a
// library here: its figure is the decoding time it reports itself, which leaves out its start
// and its file reading and writing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gfx/qgx/tex/tex_astc.h"
#include "platform/plat_clock.h"
#include "tests/gfx/astc/astc_files.h"

namespace {

constexpr int SIZE = 1024;

struct Compressed {
  std::string path;  // the .astc file
  AstcImage img;
  bool ok = false;
};

// The picture compressed once per footprint.
const Compressed &compressed(int bw, int bh) {
  static std::map<int, Compressed> made;
  Compressed &c = made[bw * 16 + bh];
  if (c.ok) return c;
  std::string dir = std::string(KZV_TEST_TMP) + "/bench_astc";
  std::filesystem::create_directories(dir);
  std::string fp = std::to_string(bw) + "x" + std::to_string(bh);
  std::string tga = dir + "/" + fp + ".tga";
  c.path = dir + "/" + fp + ".astc";
  c.ok = astc_write_tga(tga, SIZE, SIZE, astc_test_picture(SIZE, SIZE, 3)) &&
         astc_run_tool({"-cl", tga, c.path, fp, "-fastest"}) && astc_read_file(c.path, &c.img);
  return c;
}

void set_rate(benchmark::State &state) {
  state.counters["Mpx/s"] = benchmark::Counter((double)SIZE * SIZE / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Decodes the picture of the benchmark's footprint with decode, as many times as the run asks.
void decode_rate(benchmark::State &state, void (*decode)(const u8 *, int, int, int, int, bool, u8 *)) {
  int bw = (int)state.range(0), bh = (int)state.range(1);
  const Compressed &c = compressed(bw, bh);
  if (!c.ok) {
    state.SkipWithError("astcenc could not compress the picture (tools/deps.sh installs it)");
    return;
  }
  std::vector<u8> out((size_t)SIZE * SIZE * 4);
  for (auto _ : state) {
    decode(c.img.blocks.data(), SIZE, SIZE, bw, bh, false, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  set_rate(state);
}

void BM_astc_single_thread(benchmark::State &state) { decode_rate(state, astc_decode_ldr); }
void BM_astc_pool(benchmark::State &state) { decode_rate(state, astc_decode_ldr_mt); }

// astcenc's own figure for decoding file with the given number of its threads: the decoding
// time it reports (seconds per decode, over a few repeats), without its start, file reading and
// writing. -1 when it cannot run or reports none.
double astcenc_decode_s(const std::string &file, int threads) {
  const std::string cmd = "astcenc -dl '" + file + "' '" + file + ".ktx' -j " + std::to_string(threads) +
                          " -repeats 4 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char line[256];
  double s = -1;
  while (fgets(line, sizeof line, p))
    if (const char *k = strstr(line, "Decoding time:")) s = atof(k + strlen("Decoding time:"));
  return pclose(p) == 0 ? s : -1;
}

// Our decoder beside astcenc's on the same file, in turns within each iteration: astcenc with
// the given number of its threads, ours on one thread (threads 1) or with the worker pool. The
// counters are Mpx/s of each and ours over astcenc's.
void BM_AstcVsAstcenc(benchmark::State &state) {
  const int bw = (int)state.range(0), bh = (int)state.range(1), threads = (int)state.range(2);
  const Compressed &c = compressed(bw, bh);
  if (!c.ok) {
    state.SkipWithError("astcenc could not compress the picture (tools/deps.sh installs it)");
    return;
  }
  void (*decode)(const u8 *, int, int, int, int, bool, u8 *) = threads == 1 ? astc_decode_ldr : astc_decode_ldr_mt;
  std::vector<u8> out((size_t)SIZE * SIZE * 4);
  double ours_s = 0, theirs_s = 0;
  for (auto _ : state) {
    const double t = astcenc_decode_s(c.path, threads);
    if (t <= 0) {
      state.SkipWithError("astcenc -dl failed or reported no decoding time");
      return;
    }
    theirs_s += t;
    const u64 t0 = plat_now_ns();
    decode(c.img.blocks.data(), SIZE, SIZE, bw, bh, false, out.data());
    benchmark::DoNotOptimize(out.data());
    ours_s += (double)(plat_now_ns() - t0) * 1e-9;
  }
  const double mpx = (double)SIZE * SIZE / 1e6 * (double)state.iterations();
  state.counters["Mpx/s"] = mpx / ours_s;
  state.counters["astcenc_Mpx/s"] = mpx / theirs_s;
  state.counters["x_astcenc"] = theirs_s / ours_s;
}

void footprints(benchmark::internal::Benchmark *b) {
  b->Args({4, 4})->Args({8, 8})->Args({12, 12})->ArgNames({"bw", "bh"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_astc_single_thread)->Apply(footprints);
BENCHMARK(BM_astc_pool)->Apply(footprints)->UseRealTime();
BENCHMARK(BM_AstcVsAstcenc)
    ->Args({4, 4, 1})
    ->Args({4, 4, 8})
    ->Args({8, 8, 1})
    ->Args({12, 12, 1})
    ->ArgNames({"bw", "bh", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
