// The GPU ASTC decoder on a 2048x2048 texture of valid random blocks, 4x4, 6x6, 8x8 and 12x12,
// beside the CPU decoder with its worker pool (astc_decode_ldr_mt) on the same blocks, in turns
// within each iteration. The GPU's figure is the wall time of a recording in the upload batch,
// sent and waited for, and the dispatches' own GPU time from the decoder's timestamps. Counters:
// CPU and GPU Mpx/s, the GPU's us per M texel of dispatch, and cpu_over_gpu (above 1: the GPU
// path is faster).
#include <benchmark/benchmark.h>
#include <vk_mem_alloc.h>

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
#include "tests/vk/tex/image/image_tex.h"

namespace {

// 4096 valid blocks (no void extents), repeated over the texture.
std::vector<u8> blocks_of(int bw, int bh, u32 n) {
  u64 s = 0x2545F4914F6CDD1Dull;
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
    if (astc_decode_block(b, bw, bh, false, texels)) base.insert(base.end(), b, b + 16);
  }
  std::vector<u8> out((size_t)n * 16);
  for (u32 i = 0; i < n; i++) memcpy(&out[(size_t)i * 16], &base[(size_t)(i % 4096) * 16], 16);
  return out;
}

void BM_AstcGpuDecode(benchmark::State &state) NO_THREAD_SAFETY_ANALYSIS {
  if (!bench_vk_tex_device(state)) return;
  vk_hooks.astc_release = vk_astc_release;
  if (!vk_astc_gpu()) return state.SkipWithError("no GPU ASTC decoder on this device (KZV_ASTC=cpu?)");
  VkCtx *c = vk_ctx();
  const int bw = (int)state.range(0), bh = (int)state.range(1);
  const u32 side = bench_smoke() ? 256 : 2048;
  const u32 nblocks = ((side + bw - 1) / bw) * ((side + bh - 1) / bh);
  const std::vector<u8> blocks = blocks_of(bw, bh, nblocks);
  VkBuffer src;
  VmaAllocation sa;
  void *map = vk_staging(blocks.size(), &src, &sa);
  memcpy(map, blocks.data(), blocks.size());
  vmaFlushAllocation(c->vma, sa, 0, VK_WHOLE_SIZE);
  tex_t t = image_tex(QGX_TEXTURE_TARGET_2D, QGX_FORMAT_RGBA8, side, side, 1, 1);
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
  std::vector<u8> out((size_t)side * side * 4);
  auto gpu_decode = [&] {
    VkCommandBuffer cb = vk_upload_begin();
    rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                      VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT,
                      VK_ACCESS_2_TRANSFER_WRITE_BIT);
    const int ok = vk_astc_record(cb, src, blocks.size(), &r, 1, (u32)bw, (u32)bh, 0, e->pub.image,
                                  VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_NULL_HANDLE);
    vk_upload_end();
    vk_upload_flush(1);
    return ok;
  };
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
  vmaDestroyBuffer(c->vma, src, sa);
  tex_lock_enter();
  destroy_tex(e);
  tex_lock_leave();
  vk_upload_flush(1);
  vk_mem_collect();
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
