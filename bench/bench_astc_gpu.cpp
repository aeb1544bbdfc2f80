// The GPU ASTC decoder on a 2048x2048 texture of valid random blocks, 4x4, 6x6, 8x8 and 12x12,
// beside the CPU decoder with its worker pool (astc_decode_ldr_mt) on the same blocks, in turns
// within each iteration. The GPU's figure is the wall time of a recording in the upload batch,
// sent and waited for, and the dispatches' own GPU time from the decoder's timestamps. Counters:
// CPU and GPU Mpx/s, the GPU's us per M texel of dispatch, and cpu_over_gpu (above 1: the GPU
// path is faster).
#include <benchmark/benchmark.h>
#include <vector>

#include "bench/bench_astc_run.h"
#include "bench/bench_smoke.h"
#include "bench/bench_vk_tex.h"
#include "gfx/qgx/tex/tex_astc.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/tex/vk_astc.h"
#include "platform/plat_clock.h"

namespace {

void BM_AstcGpuDecode(benchmark::State &state) NO_THREAD_SAFETY_ANALYSIS {
  if (!bench_vk_tex_device(state)) return;
  vk_hooks.astc_release = vk_astc_release;
  if (!vk_astc_gpu()) return state.SkipWithError("no GPU ASTC decoder on this device (KZV_ASTC=cpu?)");
  const int bw = (int)state.range(0), bh = (int)state.range(1);
  const u32 side = bench_smoke() ? 256 : 2048;
  const u32 nblocks = ((side + bw - 1) / bw) * ((side + bh - 1) / bh);
  const std::vector<u8> blocks = bench_astc_blocks(bw, bh, nblocks, false);
  BenchAstcRun run;
  if (!bench_astc_open(&run, blocks, QGX_FORMAT_RGBA8, side)) return state.SkipWithError("no image");
  std::vector<u8> out((size_t)side * side * 4);
  auto gpu_decode = [&] { return bench_astc_record(&run, bw, bh, 0); };
  gpu_decode();  // warm-up: first use of the pipeline and the scratch
  vk_astc_time_enable(1);
  u64 texels0 = 0, calls0 = 0;
  double us0 = 0;
  vk_astc_time_get(bw, bh, &texels0, &calls0, &us0);
  u64 gpu_ns = 0, cpu_ns = 0;
  for (auto _ : state) {
    const u64 t0 = plat_now_ns();
    const int ok = gpu_decode();
    const u64 t1 = plat_now_ns();
    astc_decode_ldr_mt(blocks.data(), (int)side, (int)side, bw, bh, false, out.data());
    benchmark::DoNotOptimize(out.data());
    const u64 t2 = plat_now_ns();
    if (!ok) {
      state.SkipWithError("the GPU decode was not recorded");
      break;
    }
    gpu_ns += t1 - t0;
    cpu_ns += t2 - t1;
  }
  u64 texels = 0, calls = 0;
  double us = 0;
  vk_astc_time_get(bw, bh, &texels, &calls, &us);
  vk_astc_time_enable(0);
  const double mpx = (double)side * side / 1e6 * (double)state.iterations();
  state.counters["gpu_Mpx/s"] = gpu_ns ? mpx / (gpu_ns * 1e-9) : 0;
  state.counters["cpu_Mpx/s"] = cpu_ns ? mpx / (cpu_ns * 1e-9) : 0;
  state.counters["cpu_over_gpu"] = gpu_ns ? (double)cpu_ns / (double)gpu_ns : 0;
  const double timed_m = (double)(texels - texels0) / 1e6;
  state.counters["gpu_dispatch_us_per_Mtexel"] = timed_m > 0 ? (us - us0) / timed_m : 0;
  bench_astc_close(&run);
}
BENCHMARK(BM_AstcGpuDecode)
    ->Args({4, 4})
    ->Args({6, 6})
    ->Args({8, 8})
    ->Args({12, 12})
    ->ArgNames({"bw", "bh"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
