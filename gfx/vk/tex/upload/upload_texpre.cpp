// ASTC textures the GPU would decode and encode again as BC7: a BC7 image made offline fills the
// image instead when the store has one, and a texture it lacks is recorded for the next offline
// run.
#include <cstdlib>

#include "gfx/vk/mem/upload/vk_upload.h"
#include "gfx/vk/rec/vk_rec.h"
#include "gfx/vk/tex/store/vk_texpre.h"
#include "gfx/vk/tex/upload/upload_int.h"

int up_texpre(Tex *e, int check) {
  const qgx_texdesc &d = e->t.d;
  // The file holds every level and layer as the descriptor gives them, in BC7.
  if (!e->f.astc_bw || e->f.astc_bc7 != 1 || check || e->pub.drop || tex_pitch_linear(d)) return 0;
  if (!vk_texpre_on() || !up_storage_there(e)) return 0;
  const u32 levels = e->pub.levels, layers = e->pub.layers, n = levels * layers;
  auto *reg = (VkTexpreRegion *)malloc(sizeof(VkTexpreRegion) * n);
  auto *cp = (VkBufferImageCopy *)calloc(n, sizeof(VkBufferImageCopy));
  if (!reg || !cp) rt_fatal("vk: out of memory for a texture upload");
  vk_texpre_regions(&d, levels, layers, reg);
  u64 total = 0;
  for (u32 i = 0; i < n; i++) {
    const VkTexpreRegion &r = reg[i];
    VkBufferImageCopy &c = cp[i];
    c.bufferOffset = total;
    c.imageSubresource = {e->pub.aspect, r.level, r.layer, 1};
    c.imageExtent = {r.w, r.h, r.slices};
    total += vk_texpre_region_bytes(&r);
  }
  const void *storage = (const void *)(uintptr_t)e->pub.addr;
  const u64 size = tex_storage_size(e);
  const u64 key = vk_texpre_key(d.format, reg, n, storage, size);
  int done = 0;
  if (vk_texpre_has(key)) {
    vk_upload_flush_over(0x4000000);
    VkBuffer staging;
    void *map = nullptr;
    VkCommandBuffer cb = vk_upload_begin_staging(total, &staging, &map);
    if (vk_texpre_load(key, map, total)) {
      rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT,
                        VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
      rc_vkCmdCopyBufferToImage(cb, staging, e->pub.image, VK_IMAGE_LAYOUT_GENERAL, n, cp);
      rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                        VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
      done = 1;
    }
    vk_upload_end();
  }
  if (!done) vk_texpre_record(key, &d, reg, n, storage, size);
  free(cp);
  free(reg);
  return done;
}
