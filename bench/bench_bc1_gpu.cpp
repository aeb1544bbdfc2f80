// The GPU's BC1 re-encoding of decoded ASTC on a texture of valid random opaque blocks (4x4 and
// 8x8), beside libsquish's BC1 encoder (a benchmark peer only) on the same texels, decoded once by
// the CPU decoder outside the timing; the two in turns within each iteration. The GPU's figure is
// the wall time of a decode-and-encode recording in the upload batch, sent and waited for, into a
// BC1 image; libsquish's is CompressImage of the decoded texels with its range fit (its cluster
// fit too, on the small texture only: it is far slower), on OpenMP's threads as the Debian build
// has it (OMP_NUM_THREADS=1 for one). Counters: GPU and libsquish Mpx/s, gpu_over_squish (above
// 1: the GPU path is faster), and the RGB PSNR of each result against the decoded texels (both
// decoded by libsquish; the GPU's read back from its image).
#include <benchmark/benchmark.h>
#include <squish.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/bench_astc_run.h"
#include "bench/bench_smoke.h"
#include "bench/bench_vk_tex.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/qgx/tex/tex_astc.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/tex/vk_astc.h"
#include "platform/plat_clock.h"
#include "tests/support/vk_image_read.h"

namespace {

constexpr i32 kFormatBc1 = QGX_FORMAT_BC_FIRST;  // BC1, RGB: what an opaque decoded texture becomes
constexpr int kEncodeBc1 = 2;                     // vk_astc_record's bc7 argument asking for BC1

// RGB PSNR in dB of BC1 blocks of a side x side picture against its RGBA8 texels.
double bc1_psnr(const std::vector<u8> &bc1, const std::vector<u8> &ref, u32 side) {
  std::vector<u8> back(ref.size());
  squish::DecompressImage(back.data(), (int)side, (int)side, bc1.data(), squish::kDxt1);
  double se = 0;
  for (size_t i = 0; i < ref.size(); i++) {
    if (i % 4 == 3) continue;
    const double d = (double)ref[i] - (double)back[i];
    se += d * d;
  }
  const double mse = se / ((double)ref.size() / 4 * 3);
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

void BM_Bc1GpuVsSquish(benchmark::State &state) NO_THREAD_SAFETY_ANALYSIS {
  if (!bench_vk_tex_device(state)) return;
  vk_hooks.astc_release = vk_astc_release;
  if (!vk_astc_gpu()) return state.SkipWithError("no GPU ASTC decoder on this device (KZV_ASTC=cpu?)");
  if (!vk_astc_bc7()) return state.SkipWithError("no GPU re-encoding on this device (KZV_ASTC_BC7=0?)");
  const int bw = (int)state.range(0), bh = (int)state.range(1);
  const int squish_fit = state.range(2) ? squish::kColourClusterFit : squish::kColourRangeFit;
  const u32 side = bench_smoke() ? 256 : (u32)state.range(3);
  const u32 nblocks = ((side + bw - 1) / bw) * ((side + bh - 1) / bh);
  const std::vector<u8> blocks = bench_astc_blocks(bw, bh, nblocks, true);
  std::vector<u8> decoded((size_t)side * side * 4);
  astc_decode_ldr_mt(blocks.data(), (int)side, (int)side, bw, bh, false, decoded.data());
  BenchAstcRun run;
  if (!bench_astc_open(&run, blocks, kFormatBc1, side)) return state.SkipWithError("no image");
  const u64 bc1_bytes = (u64)(side / 4) * (side / 4) * 8;
  std::vector<u8> squished(bc1_bytes);
  auto gpu_encode = [&] { return bench_astc_record(&run, bw, bh, kEncodeBc1); };
  gpu_encode();  // warm-up: first use of the pipelines and the scratch
  u64 gpu_ns = 0, squish_ns = 0;
  for (auto _ : state) {
    const u64 t0 = plat_now_ns();
    const int ok = gpu_encode();
    const u64 t1 = plat_now_ns();
    squish::CompressImage(decoded.data(), (int)side, (int)side, squished.data(), squish::kDxt1 | squish_fit);
    benchmark::DoNotOptimize(squished.data());
    const u64 t2 = plat_now_ns();
    if (!ok) {
      state.SkipWithError("the GPU encode was not recorded");
      break;
    }
    gpu_ns += t1 - t0;
    squish_ns += t2 - t1;
  }
  if (!state.error_occurred()) {
    const std::vector<u8> gpu_bc1 = vk_test_read_image(run.e->pub.image, 0, 0, {side, side, 1}, bc1_bytes);
    const double mpx = (double)side * side / 1e6 * (double)state.iterations();
    state.counters["gpu_Mpx/s"] = gpu_ns ? mpx / (gpu_ns * 1e-9) : 0;
    state.counters["squish_Mpx/s"] = squish_ns ? mpx / (squish_ns * 1e-9) : 0;
    state.counters["gpu_over_squish"] = gpu_ns ? (double)squish_ns / (double)gpu_ns : 0;
    state.counters["gpu_PSNR"] = bc1_psnr(gpu_bc1, decoded, side);
    state.counters["squish_PSNR"] = bc1_psnr(squished, decoded, side);
  }
  bench_astc_close(&run);
}
// Arguments: footprint, libsquish's fit (0 range, 1 cluster), side (256 in a smoke run).
BENCHMARK(BM_Bc1GpuVsSquish)
    ->Args({4, 4, 0, 2048})
    ->Args({8, 8, 0, 2048})
    ->Args({4, 4, 1, 256})
    ->Args({8, 8, 1, 256})
    ->ArgNames({"bw", "bh", "cluster", "side"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
