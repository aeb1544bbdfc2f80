// FSR 1 in the present against the linear blit it replaces, to a 1920 x 1080 destination: each
// iteration records, submits and waits for one FSR upscale (EASU, with or without RCAS) and one
// linear blit of the same sizes, alternately, on their own command buffer. The row's time is
// FSR's; counters: fsr_ms, blit_ms and ratio = fsr / blit.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "gfx/present/fsr/vk_fsr.h"
#include "gfx/vk/device/vk_device.h"
#include "platform/plat_clock.h"
#include "tests/present/fsr/fsr_world.h"

namespace {

std::vector<u8> pattern(int w, int h) {
  std::vector<u8> p((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      u8 *q = &p[((size_t)y * w + x) * 4];
      q[0] = (u8)(x * 255 / w);
      q[1] = (u8)(((x / 16 + y / 16) & 1) ? 230 : 25);
      q[2] = (u8)((x + 2 * y) % 256);
      q[3] = 255;
    }
  return p;
}

void BM_PresentFsrVsBlit(benchmark::State &state) {
  const int sw = (int)state.range(0), sh = (int)state.range(1), rcas = (int)state.range(2);
  const int dw = 1920, dh = 1080;
  if (!vk_init()) {
    state.SkipWithError("no Vulkan device: run with VK_ICD_FILENAMES (and VK_DRIVER_FILES) set to the lavapipe ICD");
    return;
  }
  setenv("KZV_UPSCALER", "fsr", 1);
  setenv("KZV_SHARPNESS", rcas ? "80" : "0", 1);
  u64 fsr_ns = 0, blit_ns = 0, n = 0;
  std::string error;
  {
    FsrWorld w;
    FsrImage src = w.picture(sw, sh, pattern(sw, sh));
    FsrImage dst = w.target(dw, dh);
    const int crop[4] = {0, 0, sw, sh};
    auto pass = [&](bool fsr) {
      const u64 t0 = plat_now_ns();
      w.submit([&](VkCommandBuffer cb) {
        if (!fsr) {
          FsrWorld::blit(cb, src, crop, dst, dw, dh);
        } else if (!vk_fsr_record(cb, 0, src.img, VK_FORMAT_R8G8B8A8_UNORM, sw, sh, crop, dst.img, 0, 0, dw, dh)) {
          error = "FSR refused to record";
        }
      });
      return plat_now_ns() - t0;
    };
    // The first upscale makes FSR's pipelines and images; neither is part of a present's cost.
    w.run(dst, [](VkCommandBuffer) {});
    pass(true);
    for (auto _ : state) {
      const u64 f = pass(true);
      blit_ns += pass(false);
      fsr_ns += f;
      ++n;
      state.SetIterationTime(f / 1e9);
      if (!error.empty()) break;
    }
    vk_fsr_release();
  }
  unsetenv("KZV_UPSCALER");
  unsetenv("KZV_SHARPNESS");
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  if (n) {
    state.counters["fsr_ms"] = fsr_ns / (double)n / 1e6;
    state.counters["blit_ms"] = blit_ns / (double)n / 1e6;
    state.counters["ratio"] = blit_ns ? (double)fsr_ns / (double)blit_ns : 0;
  }
}
BENCHMARK(BM_PresentFsrVsBlit)
    ->ArgNames({"sw", "sh", "rcas"})
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 0})
    ->Args({960, 540, 1})
    ->Args({960, 540, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
