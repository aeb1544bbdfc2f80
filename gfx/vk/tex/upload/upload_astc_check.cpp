// KZV_ASTC=check: every GPU-decoded upload of up to 16 MiB is read back and compared, texel by
// texel, with the CPU decoder's result for the same blocks, so that the GPU decoder never
// changes a texel the CPU decoder gets right without it being seen.
#include <vk_mem_alloc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/host.h"
#include "gfx/qgx/tex/tex_astc.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/tex/upload/upload_int.h"

namespace {

// Keeps a CPU copy of the staged blocks and a buffer for the GPU's texels while an upload is
// recorded, then judges the two once the batch has run. The upload calls begin before recording,
// copies its staging bytes into the raw buffer, hands the read-back buffer to the decoder and
// calls end after closing the batch. Running totals build up under tex_lock.
std::atomic<int> g_differ_log;
u64 g_textures GUARDED_BY(tex_lock), g_texels GUARDED_BY(tex_lock), g_differ GUARDED_BY(tex_lock);

// A texel as RGBA from the high byte down, as the hexadecimal reads.
u32 rgba(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

}  // namespace

void up_astc_check_begin(UpAstcCheck *c, u64 decoded, u64 raw) {
  *c = UpAstcCheck{};
  c->on = 1;
  // At least one byte is asked for, since malloc(0) may return null and would then pass for
  // running out of memory.
  c->raw = (u8 *)malloc(raw ? raw : 1);
  if (!c->raw) rt_fatal("vk: out of memory for a texture upload");
  c->rb_map = (const u8 *)vk_staging(decoded ? decoded : 4, &c->readback, &c->rb_alloc);
}

void up_astc_check_end(const Tex *e, UpAstcCheck *c, const VkAstcRegion *r, u32 n, int recorded) {
  VkCtx *ctx = vk_ctx();
  // The flush comes even when nothing was recorded, because the read-back buffer is destroyed
  // below.
  vk_upload_flush(1);
  if (recorded) {
    vmaInvalidateAllocation(ctx->vma, c->rb_alloc, 0, VK_WHOLE_SIZE);
    const TexVkFormat &f = e->f;
    u64 differ = 0, texels = 0, first_texel = 0;
    int first_region = -1;
    u32 cpu_v = 0, gpu_v = 0;
    const u8 *gpu = c->rb_map;
    std::vector<u8> cpu;
    for (u32 i = 0; i < n; i++) {
      const VkAstcRegion &g = r[i];
      // Partial blocks count as whole ones: 100x50 texels in 8x8 blocks take 13 * 7 * 16 = 1456
      // bytes a slice.
      const u64 slice_raw = (u64)((g.w + f.astc_bw - 1) / f.astc_bw) * ((g.h + f.astc_bh - 1) / f.astc_bh) * 16;
      const u64 slice_texels = (u64)g.w * g.h;
      cpu.resize(slice_texels * 4);
      for (u32 z = 0; z < g.slices; z++) {
        astc_decode_ldr(c->raw + g.src + z * slice_raw, (int)g.w, (int)g.h, f.astc_bw, f.astc_bh, f.astc_srgb != 0,
                        cpu.data());
        // The GPU pointer runs on through slices and regions without a reset, as the read-back is
        // packed without gaps; matching texels must advance it too.
        for (u64 t = 0; t < slice_texels; t++, gpu += 4) {
          if (!memcmp(&cpu[t * 4], gpu, 4)) continue;
          // Only the first mismatch is kept; its texel index counts through the region's slices,
          // so texel 5 of slice 2 at 64x64 is 8197.
          if (!differ++) {
            first_region = (int)i;
            first_texel = z * slice_texels + t;
            cpu_v = rgba(&cpu[t * 4]);
            gpu_v = rgba(gpu);
          }
        }
      }
      texels += slice_texels * g.slices;
    }
    g_textures++;
    g_texels += texels;
    if (differ) {
      g_differ++;
      log_limited(&g_differ_log,
                  "ASTC check: texture %#llx fmt %#x %ux%u: %llu texels differ, first region %d texel %llu "
                  "cpu %08x gpu %08x",
                  (unsigned long long)e->pub.addr, (unsigned)e->t.d.format, e->t.d.width, e->t.d.height,
                  (unsigned long long)differ, first_region, (unsigned long long)first_texel, cpu_v, gpu_v);
    }
    if (g_textures == 1 || differ || g_textures % 64 == 0)
      rt_log("vk: ASTC check: %llu textures, %llu texels compared, %llu textures differ",
             (unsigned long long)g_textures, (unsigned long long)g_texels, (unsigned long long)g_differ);
  }
  vmaDestroyBuffer(ctx->vma, c->readback, c->rb_alloc);
  free(c->raw);
  *c = UpAstcCheck{};
}

void up_astc_check_totals(u64 *textures, u64 *texels, u64 *differ) {
  tex_lock_enter();
  *textures = g_textures;
  *texels = g_texels;
  *differ = g_differ;
  tex_lock_leave();
}
