// Copies out of an ASTC texture into another image: the device cannot copy the blocks (the
// source image holds decoded texels), so the box's blocks are read from guest storage and decoded
// on the GPU straight into the destination, as BC7 when it holds BC7. KZV_ASTC_PROBE_LEVEL reads
// small copies into one level back and describes them.
#include <vk_mem_alloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/tex/tex_deswizzle.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/tex.h"
#include "gfx/vk/tex/upload/upload_int.h"
#include "gfx/vk/tex/upload/vk_tex_upload.h"
#include "gfx/vk/tex/vk_astc.h"

namespace {

// Reads each layer's blocks into one staging buffer, describes them as regions and records their
// decode into the destination between two barriers. The result is 0 when the copy is refused, a
// read fails or the decoder does not record it. A few small copies also get a read-back buffer,
// which is summed up in the log after the batch is closed. Atomic counters limit both the probes
// and the log lines.
std::atomic<int> g_probes, g_logged;

// Stays zeroed for a copy that is not probed, so the decoder is then given a null read-back
// buffer.
struct Probe {
  VkBuffer buf;
  VmaAllocation alloc;
  const u8 *map;
};

// The read-back of a probed copy described: its first block and its mean colour.
void describe(const Probe &p, int ok, const u8 *block, u32 level, u32 dlevel, u32 layer, u32 w, u32 h) {
  // The batch must have run before the buffer is read or destroyed, so this comes ahead of the
  // failure path as well.
  vk_upload_flush(1);
  VkCtx *c = vk_ctx();
  if (!ok) {
    vmaDestroyBuffer(c->vma, p.buf, p.alloc);
    return;
  }
  vmaInvalidateAllocation(c->vma, p.alloc, 0, VK_WHOLE_SIZE);
  u64 sum[4] = {};
  const u64 n = (u64)w * h;
  for (u64 t = 0; t < n; t++)
    for (int k = 0; k < 4; k++) sum[k] += p.map[t * 4 + k];
  char hex[33];
  // Each call writes two digits and a terminator that the next call overwrites; the last one lands
  // in hex[32].
  for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", block[i]);
  rt_log("vk: ASTC probe: level %u -> %u layer %u %ux%u: block %s, mean RGBA %u %u %u %u", level, dlevel, layer, w, h,
         hex, (unsigned)(sum[0] / n), (unsigned)(sum[1] / n), (unsigned)(sum[2] / n), (unsigned)(sum[3] / n));
  vmaDestroyBuffer(c->vma, p.buf, p.alloc);
}

}  // namespace

int vk_texture_astc_copy(const tex_t *src, u32 level, u32 layer, u32 layers, u32 x, u32 y, u32 w, u32 h,
                         const VkTexImage *dst, VkImageAspectFlags aspect, u32 dlevel, u32 dlayer, i32 dx, i32 dy,
                         int bc7) {
  TexVkFormat f{};
  // Empty boxes are refused here, which also keeps the mean in describe from dividing by zero.
  if (!tex_vk_format(src->d.format, &f) || !f.astc_bw || !src->mem || !w || !h || !layers) return 0;
  const u32 bw = f.astc_bw, bh = f.astc_bh;
  // The box must start on a source block and land on a multiple of 4 texels, the BC7 block size,
  // even when the destination is not BC7. Its size is free: the block counts below round up, so 10
  // texels over 8-wide blocks read 2 blocks.
  if (x % bw || y % bh || dx % 4 || dy % 4) return 0;
  const u32 bx = (w + bw - 1) / bw, by = (h + bh - 1) / bh;
  const u64 layer_bytes = (u64)bx * by * 16;
  auto *regions = (VkAstcRegion *)calloc(layers, sizeof(VkAstcRegion));
  if (!regions) return 0;
  // Has to precede the staging request, whose command buffer and memory belong to the batch being
  // filled.
  vk_upload_flush_over(0x4000000);
  VkBuffer staging = VK_NULL_HANDLE;
  void *map = nullptr;
  VkCommandBuffer cb = vk_upload_begin_staging(layer_bytes * layers, &staging, &map);
  auto *stg = (u8 *)map;
  const u32 lw = std::max(dst->width >> dlevel, 1u), lh = std::max(dst->height >> dlevel, 1u);
  int read = 1;
  // The first layer that cannot be read ends the loop, and then nothing is recorded for any layer.
  for (u32 i = 0; i < layers && read; i++) {
    read = qgx_texels_box(&src->d, level, layer + i, (u64)(x / bw) * 16, y / bh, 0, (u64)bx * 16, by,
                          (void *)(uintptr_t)src->mem, stg + i * layer_bytes, (u64)bx * 16, 1) == 0;
    regions[i] = VkAstcRegion{i * layer_bytes, w, h, 1, dlevel, dlayer + i, {dx, dy, 0}, lw, lh};
  }
  int ok = 0;
  Probe probe{};
  // The counter comes last in the condition, so only copies that meet every other test use up one
  // of the six probes.
  const bool probed = read && (int)dlevel == up_astc_probe_level() && layers == 1 && (u64)w * h <= 64 &&
                      g_probes.fetch_add(1, std::memory_order_relaxed) < 6;
  if (read) {
    if (probed) probe.map = (const u8 *)vk_staging((u64)w * h * 4, &probe.buf, &probe.alloc);
    // Earlier work on the destination finishes before the decode writes it; the second barrier
    // makes those writes visible to whatever follows.
    rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                      VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT,
                      VK_ACCESS_2_TRANSFER_WRITE_BIT);
    ok = vk_astc_record(cb, staging, layer_bytes * layers, regions, layers, bw, bh, f.astc_srgb, dst->image, aspect,
                        bc7, probe.buf);
    rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                      VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
  }
  // Saved while the batch is still open, because describe flushes it before printing the block.
  u8 first[16];
  for (int i = 0; i < 16; i++) first[i] = stg[i];
  // Closes the batch on the failure path too, since staging was already begun.
  vk_upload_end();
  if (probed) describe(probe, ok, first, level, dlevel, layer, w, h);
  if (g_logged.fetch_add(1, std::memory_order_relaxed) < 8)
    rt_log("vk: ASTC %ux%u (fmt %#x) level %u layer %u x%u -> BC7 level %u layer %u at %d,%d: %s", w, h,
           (unsigned)src->d.format, level, layer, layers, dlevel, dlayer, dx, dy, ok ? "decoded" : "failed");
  free(regions);
  return ok;
}

void up_astc_copy_test_reset(void) {
  g_probes.store(0);
  g_logged.store(0);
}
