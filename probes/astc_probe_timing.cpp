// The timing of --probe-astc: 2048 x 2048 texels of valid random blocks decoded by the CPU's
// worker pool and by the GPU decoder (its dispatches timed on the GPU).
#include <cstdio>
#include <cstring>

#include "gfx/qgx/tex/tex_astc.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/tex/vk_astc.h"
#include "platform/plat_clock.h"
#include "probes/astc_probe_int.h"
#include "probes/probe_vk.h"

namespace astc_probe {

// Measures the same blocks on both decoders and prints the figures; there is no pass or fail. The
// CPU decodes once against the wall clock, then the GPU decodes four times into one image. GPU
// time is the difference between two readings of running totals, the first taken after run 0, so
// the warm-up does not count. Without a GPU image only the CPU time is printed.
void timing(int bw, int bh) {
  constexpr u32 kSide = 2048, kPool = 4096;
  std::vector<u8> pool((u64)kPool * 16);
  u8 texels[12 * 12 * 4];
  // made advances only when the block decodes; a rejected one is overwritten by the next try.
  for (u32 made = 0; made < kPool;) {
    const u64 w[2] = {rnd(), rnd()};
    if ((w[0] & 0x1FF) == 0x1FC) continue;  // no void extents
    memcpy(&pool[(u64)made * 16], w, 16);
    if (astc_decode_block(&pool[(u64)made * 16], bw, bh, false, texels)) ++made;
  }
  // For a 6x6 footprint this is 342 * 342 = 116964 blocks, so the pool of 4096 is repeated to fill
  // them.
  const u64 n = (u64)((kSide + bw - 1) / bw) * ((kSide + bh - 1) / bh);
  std::vector<u8> blocks(n * 16), rgba((u64)kSide * kSide * 4);
  for (u64 i = 0; i < n; ++i) memcpy(&blocks[i * 16], &pool[(i % kPool) * 16], 16);

  u64 t = plat_now_ns();
  astc_decode_ldr_mt(blocks.data(), kSide, kSide, bw, bh, false, rgba.data());
  const double cpu_ms = (double)(plat_now_ns() - t) / 1e6;

  ProbeImage img;
  if (!probe_image(VK_FORMAT_R8G8B8A8_UNORM, kSide, kSide, 1, &img)) {
    printf("probe-astc: 2048x2048 %ux%u: CPU (worker pool) %.1f ms; no GPU image\n", bw, bh, cpu_ms);
    return;
  }
  ProbeBuffer src = probe_buffer(blocks.size());
  memcpy(src.map, blocks.data(), blocks.size());
  probe_buffer_flush(src);
  VkAstcRegion r{};
  r.w = r.h = kSide, r.slices = 1;
  vk_astc_time_enable(1);
  u64 texels0 = 0, calls0 = 0, texels1 = 0, calls1 = 0;
  double us0 = 0, us1 = 0, wall_ms = 0;
  for (int run = 0; run < 4; ++run) {
    if (run == 1) vk_astc_time_get(bw, bh, &texels0, &calls0, &us0);  // after the warm-up
    t = plat_now_ns();
    VkCommandBuffer cb = vk_upload_begin();
    // Only the first run changes the layout; the later ones find the image already in it.
    if (run == 0) probe_to_general(cb, &img.image, 1);
    vk_astc_record(cb, src.buf, blocks.size(), &r, 1, (u32)bw, (u32)bh, 0, img.image, VK_IMAGE_ASPECT_COLOR_BIT, 0,
                   VK_NULL_HANDLE);
    vk_upload_end();
    vk_upload_flush(1);
    // Overwritten by each run, so the printed wall time is that of the last batch, recording and
    // flush included.
    wall_ms = (double)(plat_now_ns() - t) / 1e6;
  }
  vk_astc_time_get(bw, bh, &texels1, &calls1, &us1);
  const double mtex = (double)(texels1 - texels0) / 1e6, us = us1 - us0;
  printf("probe-astc: 2048x2048 %ux%u: CPU (worker pool) %.1f ms; GPU dispatches %.0f us per M texel (%llu decodes "
         "timed, %.2f M texels), batch wall %.1f ms\n",
         bw, bh, cpu_ms, mtex > 0 ? us / mtex : 0.0, (unsigned long long)(calls1 - calls0), mtex, wall_ms);
  probe_buffer_free(&src);
  probe_image_free(&img);
}

}  // namespace astc_probe
