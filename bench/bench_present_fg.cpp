// The frame generator against a blit of the same picture: each iteration records, submits and
// waits for one game picture with one made picture, one with three, and a linear blit of the
// picture to a target of its size, on their own command buffer. The row's time is the generation
// with one made picture; counters: fg1_ms, fg3_ms, blit_ms, per_made_ms = (fg3 - fg1) / 2 (what
// each further made picture costs) and the ratios of fg1 and of per_made to the blit.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "gfx/present/fg/vk_fg.h"
#include "gfx/vk/device/vk_device.h"
#include "platform/plat_clock.h"
#include "tests/present/fsr/fsr_world.h"

namespace {

// Bands and a checker board moved by `shift` pixels, so that the flow has something to find.
std::vector<u8> scene(int w, int h, int shift) {
  std::vector<u8> p((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      u8 *q = &p[((size_t)y * w + x) * 4];
      const int sx = x - shift;
      q[0] = (u8)((sx * 7 + y * 3) % 256);
      q[1] = (u8)(((sx / 13 + y / 11) & 1) ? 210 : 40);
      q[2] = (u8)((sx * sx / 64 + y) % 256);
      q[3] = 255;
    }
  return p;
}

void BM_PresentFgVsBlit(benchmark::State &state) {
  const int w = (int)state.range(0), h = (int)state.range(1);
  if (!vk_init()) {
    state.SkipWithError("no Vulkan device: run with VK_ICD_FILENAMES (and VK_DRIVER_FILES) set to the lavapipe ICD");
    return;
  }
  u64 fg1_ns = 0, fg3_ns = 0, blit_ns = 0, n = 0;
  std::string error;
  {
    FsrWorld world;
    FsrImage a = world.picture(w, h, scene(w, h, 0));
    FsrImage b = world.picture(w, h, scene(w, h, 8));
    FsrImage dst = world.target(w, h);
    const int crop[4] = {0, 0, w, h};
    auto fg = [&](const FsrImage &src, int made) {
      VkImage pics[4];
      int ow = 0, oh = 0;
      const u64 t0 = plat_now_ns();
      world.submit([&](VkCommandBuffer cb) {
        if (vk_fg_record(cb, src.img, w, h, nullptr, made, pics, &ow, &oh) != made + 1)
          error = "the generator did not make its pictures";
      });
      return plat_now_ns() - t0;
    };
    auto blit = [&] {
      const u64 t0 = plat_now_ns();
      world.submit([&](VkCommandBuffer cb) { FsrWorld::blit(cb, a, crop, dst, w, h); });
      return plat_now_ns() - t0;
    };
    // The first picture makes the pipelines and images and gives the history; not a frame's cost.
    world.run(dst, [](VkCommandBuffer) {});
    VkImage pics[4];
    int ow = 0, oh = 0;
    world.submit([&](VkCommandBuffer cb) { vk_fg_record(cb, a.img, w, h, nullptr, 0, pics, &ow, &oh); });
    for (auto _ : state) {
      const u64 t1 = fg(b, 1);
      fg3_ns += fg(a, 3);
      blit_ns += blit();
      fg1_ns += t1;
      ++n;
      state.SetIterationTime(t1 / 1e9);
      if (!error.empty()) break;
    }
    vk_fg_release();
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  if (n) {
    const double t1 = fg1_ns / (double)n / 1e6, t3 = fg3_ns / (double)n / 1e6, tb = blit_ns / (double)n / 1e6;
    state.counters["fg1_ms"] = t1;
    state.counters["fg3_ms"] = t3;
    state.counters["blit_ms"] = tb;
    state.counters["per_made_ms"] = (t3 - t1) / 2;
    state.counters["fg1_ratio"] = tb > 0 ? t1 / tb : 0;
    state.counters["per_made_ratio"] = tb > 0 ? (t3 - t1) / 2 / tb : 0;
  }
}
BENCHMARK(BM_PresentFgVsBlit)
    ->ArgNames({"w", "h"})
    ->Args({640, 360})
    ->Args({1280, 720})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
