// Dumps of four consecutive game frames for inspection: the copy of the game's picture and the
// first made picture of each, as PNG files. A dump that cannot be written is said once per frame
// and the game goes on.
#include <vk_mem_alloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/present/fg/vk_fg_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/rec/vk_rec.h"

// Copies one or two pictures of a game frame into a host-visible buffer and later turns them into
// PNG files. fg_dump_record decides whether the frame falls in the window and records the copies
// into the caller's command buffer. fg_dump_write reads the mapped memory, so it may run only
// after the fence of that submission has signalled. The steps share g_fg_dump, which holds the
// buffer, its mapping and the first frame to dump.
FgDump g_fg_dump;

namespace {

int make_buffer(u64 size) {
  VkCtx *c = vk_ctx();
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_HOST;
  ai.flags = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
  VmaAllocationInfo info{};
  if (vmaCreateBuffer(c->vma, &bi, &ai, &g_fg_dump.buf, &g_fg_dump.alloc, &info) != VK_SUCCESS) {
    g_fg_dump.buf = VK_NULL_HANDLE;
    g_fg_dump.alloc = nullptr;
    return 0;
  }
  g_fg_dump.map = info.pMappedData;
  g_fg_dump.size = size;
  return 1;
}

// Row length and image height stay 0, so rows are packed at w * 4 bytes, the layout fg_dump_write
// indexes.
void copy_out(VkCommandBuffer cb, VkImage img, int w, int h, u64 offset) {
  VkBufferImageCopy r{};
  r.bufferOffset = offset;
  r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  r.imageExtent = {(u32)w, (u32)h, 1};
  rc_vkCmdCopyImageToBuffer(cb, img, VK_IMAGE_LAYOUT_GENERAL, g_fg_dump.buf, 1, &r);
}

}  // namespace

int fg_dump_record(VkCommandBuffer cb, VkImage game, VkImage made, int w, int h) {
  if (g_fg_dump.at == 0) {
    const char *v = cfg_value("KZV_FG_DUMP");
    const long long at = *v ? atoll(v) : 0;
    // Text that is no number gives 0 from atoll and so -1; storing -1 also keeps the setting from
    // being read again each frame.
    g_fg_dump.at = at >= 1 ? at : -1;
  }
  if (g_fg_dump.at < 0) return 0;
  const u64 f = g_fg.frames;
  // With at = 100, frames 100 to 103 pass.
  if (f < (u64)g_fg_dump.at || f >= (u64)g_fg_dump.at + 4) return 0;
  // Two pictures at 4 bytes a pixel: 1920 x 1080 needs 16588800 bytes, and the made picture starts
  // at 8294400.
  const u64 need = (u64)w * h * 8;
  if (!g_fg_dump.buf && !make_buffer(need)) {
    rt_log("vk: frame generation: no buffer for the dumps; dumps off");
    g_fg_dump.at = -1;
    return 0;
  }
  // The buffer keeps the size of the first dumped frame, so a later, larger picture is skipped
  // instead of overrunning it.
  if (g_fg_dump.size < need) return 0;
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
  copy_out(cb, game, w, h, 0);
  if (made) copy_out(cb, made, w, h, (u64)w * h * 4);
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                    VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  return 1;
}

void fg_dump_write(u64 frame, int w, int h, int has_made, u64 interval) {
  VkCtx *c = vk_ctx();
  // On memory that is not host-coherent the CPU could otherwise read stale cache contents.
  vmaInvalidateAllocation(c->vma, g_fg_dump.alloc, 0, VK_WHOLE_SIZE);
  const char *dir = cfg_value("KZV_FG_DUMP_DIR");
  char path[1024], err[256];
  for (int i = 0; i < 1 + (has_made ? 1 : 0); ++i) {
    snprintf(path, sizeof path, "%s/%c%llu.png", dir, i ? 'm' : 'g', (unsigned long long)frame);
    const u8 *px = (const u8 *)g_fg_dump.map + (u64)i * w * h * 4;
    err[0] = 0;
    if (!fg_seams.write_png(path, px, (u32)w, (u32)h, err, sizeof err)) {
      rt_log("vk: frame generation: game frame %llu not written to %s: %s", (unsigned long long)frame, path, err);
      return;
    }
  }
  rt_log("vk: frame generation: game frame %llu written to %s (interval %.1f ms)", (unsigned long long)frame, dir,
         (double)interval / 1e6);
}

void fg_dump_release(VmaAllocator vma) {
  if (g_fg_dump.buf) vmaDestroyBuffer(vma, g_fg_dump.buf, g_fg_dump.alloc);
  // Puts at back to 0, so the next fg_dump_record reads the setting again.
  g_fg_dump = FgDump{};
}
