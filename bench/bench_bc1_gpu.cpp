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
#include <vk_mem_alloc.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/bench_smoke.h"
#include "bench/bench_vk_tex.h"
#include "gfx/qgx/tex/qgx_tex.h"
#include "gfx/qgx/tex/tex_astc.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/reg/tex_reg_int.h"
#include "gfx/vk/tex/vk_astc.h"
#include "platform/plat_clock.h"
#include "tests/support/vk_image_read.h"
#include "tests/vk/tex/image/image_tex.h"

namespace {

constexpr i32 kFormatBc1 = QGX_FORMAT_BC_FIRST;  // BC1, RGB: what an opaque decoded texture becomes
constexpr int kEncodeBc1 = 2;                     // vk_astc_record's bc7 argument asking for BC1

// 4096 valid blocks (no void extents) whose every texel decodes with alpha 255, repeated over the
// texture.
std::vector<u8> opaque_blocks_of(int bw, int bh, u32 n) {
  u64 s = 0x9E3779B97F4A7C15ull;
  auto next = [&s] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  std::vector<u8> base;
  u8 texels[12 * 12 * 4];
  while (base.size() < 4096 * 16) {
    u64 w[2] = {next(), next()};
    if ((w[0] & 0x1FF) == 0x1FC) continue;
    u8 b[16];
    memcpy(b, w, 16);
    if (!astc_decode_block(b, bw, bh, false, texels)) continue;
    bool opaque = true;
    for (int i = 0; i < bw * bh && opaque; i++) opaque = texels[i * 4 + 3] == 255;
    if (opaque) base.insert(base.end(), b, b + 16);
  }
  std::vector<u8> out((size_t)n * 16);
  for (u32 i = 0; i < n; i++) memcpy(&out[(size_t)i * 16], &base[(size_t)(i % 4096) * 16], 16);
  return out;
}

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
  VkCtx *c = vk_ctx();
  const int bw = (int)state.range(0), bh = (int)state.range(1);
  const int squish_fit = state.range(2) ? squish::kColourClusterFit : squish::kColourRangeFit;
  const u32 side = bench_smoke() ? 256 : (u32)state.range(3);
  const u32 nblocks = ((side + bw - 1) / bw) * ((side + bh - 1) / bh);
  const std::vector<u8> blocks = opaque_blocks_of(bw, bh, nblocks);
  std::vector<u8> decoded((size_t)side * side * 4);
  astc_decode_ldr_mt(blocks.data(), (int)side, (int)side, bw, bh, false, decoded.data());
  VkBuffer src;
  VmaAllocation sa;
  void *map = vk_staging(blocks.size(), &src, &sa);
  memcpy(map, blocks.data(), blocks.size());
  vmaFlushAllocation(c->vma, sa, 0, VK_WHOLE_SIZE);
  tex_t t = image_tex(QGX_TEXTURE_TARGET_2D, kFormatBc1, side, side, 1, 1);
  TexKey k{};
  make_key(&t, &k);
  tex_lock_enter();
  Tex *e = create_tex(&t, &k, 0);
  tex_lock_leave();
  if (!e) {
    vmaDestroyBuffer(c->vma, src, sa);
    return state.SkipWithError("no image");
  }
  VkAstcRegion r{};
  r.w = r.h = side;
  r.slices = 1;
  const u64 bc1_bytes = (u64)(side / 4) * (side / 4) * 8;
  std::vector<u8> squished(bc1_bytes);
  auto gpu_encode = [&] {
    VkCommandBuffer cb = vk_upload_begin();
    rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                      VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT,
                      VK_ACCESS_2_TRANSFER_WRITE_BIT);
    const int ok = vk_astc_record(cb, src, blocks.size(), &r, 1, (u32)bw, (u32)bh, 0, e->pub.image,
                                  VK_IMAGE_ASPECT_COLOR_BIT, kEncodeBc1, VK_NULL_HANDLE);
    vk_upload_end();
    vk_upload_flush(1);
    return ok;
  };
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
    const std::vector<u8> gpu_bc1 = vk_test_read_image(e->pub.image, 0, 0, {side, side, 1}, bc1_bytes);
    const double mpx = (double)side * side / 1e6 * (double)state.iterations();
    state.counters["gpu_Mpx/s"] = gpu_ns ? mpx / (gpu_ns * 1e-9) : 0;
    state.counters["squish_Mpx/s"] = squish_ns ? mpx / (squish_ns * 1e-9) : 0;
    state.counters["gpu_over_squish"] = gpu_ns ? (double)squish_ns / (double)gpu_ns : 0;
    state.counters["gpu_PSNR"] = bc1_psnr(gpu_bc1, decoded, side);
    state.counters["squish_PSNR"] = bc1_psnr(squished, decoded, side);
  }
  vmaDestroyBuffer(c->vma, src, sa);
  tex_lock_enter();
  destroy_tex(e);
  tex_lock_leave();
  vk_upload_flush(1);
  vk_mem_collect();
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
