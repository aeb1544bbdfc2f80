// The thumbnail ring the flight recorder reads its frame list from: each due present blits the
// presented image to 320 x 180 and copies it into a ring slot, which becomes readable once the
// present's frame slot came round again (its commands are then known to be done).
#include <vk_mem_alloc.h>

#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/present/gfx_hdr_pick.h"
#include "gfx/present/shot/gfx_shot.h"
#include "gfx/present/gfx_sync_barrier.h"
#include "gfx/present/shot/gfx_shot_int.h"
#include "gfx/present/shot/gfx_shot_rec.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/rec/vk_rec.h"

namespace {


bool blit_ok(VkFormat f, VkFormatFeatureFlags need) {
  VkFormatProperties p{};
  vkGetPhysicalDeviceFormatProperties(vk_ctx()->phys, f, &p);
  return (p.optimalTilingFeatures & need) == need;
}

void drop_image(void) REQUIRES(g_pl) {
  VkCtx *c = vk_ctx();
  if (g_shot.th_img && c && c->vma) vmaDestroyImage(c->vma, g_shot.th_img, g_shot.th_img_alloc);
  g_shot.th_img = VK_NULL_HANDLE;
  g_shot.th_img_alloc = nullptr;
}

bool make_image(VkFormat fmt) REQUIRES(g_pl) {
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = fmt;
  ii.extent = {TH_W, TH_H, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VmaAllocationCreateInfo ai{};
  ai.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE;
  return vmaCreateImage(vk_ctx()->vma, &ii, &ai, &g_shot.th_img, &g_shot.th_img_alloc, nullptr) == VK_SUCCESS;
}

}  // namespace

void vk_thumbs_enable(int n) {
  plat_rmutex_lock(&g_pl);
  if (n > 0 && !g_shot.th_n) {
    u64 *tags = static_cast<u64 *>(calloc((size_t)n, sizeof(u64)));
    if (tags) {
      g_shot.th_tag = tags;
      g_shot.th_n = n;
    }
  }
  plat_rmutex_unlock(&g_pl);
}

void vk_thumbs_frame(u64 frame) {
  plat_rmutex_lock(&g_pl);
  g_shot.th_frame = frame;
  plat_rmutex_unlock(&g_pl);
}

bool vk_thumbs_read(u64 frame, u8 *rgba) {
  plat_rmutex_lock(&g_pl);
  const int n = g_shot.th_n;
  if (!frame || n <= 0 || !g_shot.th_ring.ptr || g_shot.th_tag[frame % (u64)n] != frame) {
    plat_rmutex_unlock(&g_pl);
    return false;
  }
  const u64 off = frame % (u64)n * TH_SLOT_BYTES;
  vmaInvalidateAllocation(vk_ctx()->vma, g_shot.th_ring.alloc, off, TH_SLOT_BYTES);
  memcpy(rgba, g_shot.th_ring.ptr + off, TH_SLOT_BYTES);
  const VkFormat fmt = g_shot.th_fmt;
  const int hdr = g_shot.th_hdr;
  plat_rmutex_unlock(&g_pl);

  constexpr size_t kPixels = TH_W * TH_H;
  if (hdr) {
    // The blit cut the PQ values to 8 bits; back to 10-bit words for the HDR conversion.
    u32 *w = reinterpret_cast<u32 *>(rgba);
    for (size_t i = 0; i < kPixels; i++) {
      const u8 *p = rgba + 4 * i;
      w[i] = (u32)p[0] * 1023 / 255 | ((u32)p[1] * 1023 / 255) << 10 | ((u32)p[2] * 1023 / 255) << 20;
    }
    gfx_hdr_to_srgb8(w, rgba, kPixels, 0);
  } else if (shot_fmt_bgra8(fmt)) {
    for (size_t i = 0; i < kPixels; i++) {
      const u8 t = rgba[4 * i];
      rgba[4 * i] = rgba[4 * i + 2];
      rgba[4 * i + 2] = t;
    }
  }
  return true;
}

void gfx_shot_publish(int slot) {
  if (slot < 0 || slot >= SHOT_FRAME_SLOTS || !g_shot.th_n) return;
  const u64 p = g_shot.th_pending[slot];
  if (!p) return;
  g_shot.th_tag[p % (u64)g_shot.th_n] = p;
  g_shot.th_pending[slot] = 0;
}

bool shot_thumb_prepare(VkFormat sc_fmt, int hdr) {
  if (!g_shot.th_ring.buf) {
    const u64 size = (u64)g_shot.th_n * TH_SLOT_BYTES;
    if (!shot_buf_make(&g_shot.th_ring, size)) {
      g_shot.th_failed = 1;
      rt_log("gfx: flight thumbnails off: no host-visible ring of %llu MB", (unsigned long long)((size + (1u << 20) - 1) >> 20));
      return false;
    }
  }
  const VkFormat fmt = shot_thumb_format(sc_fmt, hdr);
  // A new format comes with a new swapchain, made after the old one's work finished, so the old
  // image is no longer in use here.
  if (g_shot.th_img && (g_shot.th_fmt != fmt || g_shot.th_hdr != hdr)) drop_image();
  if (!g_shot.th_img) {
    // Some drivers cannot blit from every swapchain format (the software driver's A2R10G10B10).
    if (!blit_ok(sc_fmt, VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) ||
        !blit_ok(fmt, VK_FORMAT_FEATURE_BLIT_DST_BIT)) {
      g_shot.th_failed = 1;
      rt_log("gfx: flight thumbnails off: no linear blit from format %d to %d", (int)sc_fmt, (int)fmt);
      return false;
    }
    if (!make_image(fmt)) {
      g_shot.th_failed = 1;
      rt_log("gfx: flight thumbnails off: no %ux%u image", (unsigned)TH_W, (unsigned)TH_H);
      return false;
    }
    g_shot.th_fmt = fmt;
    g_shot.th_hdr = hdr;
  }
  return true;
}

void shot_thumb_record(VkCommandBuffer cb, VkImage src, u32 w, u32 h, int slot) {
  const u64 frame = g_shot.th_frame;
  const u64 r = frame % (u64)g_shot.th_n;
  g_shot.th_tag[r] = 0;  // being written: not readable until published
  // The previous present's copy out of the image may still run: it is overwritten only after.
  sync_barrier(cb, g_shot.th_img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_COPY_BIT, 0,
             VK_PIPELINE_STAGE_2_BLIT_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
  VkImageBlit b{};
  b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  b.srcOffsets[1] = {(i32)w, (i32)h, 1};
  b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  b.dstOffsets[1] = {(i32)TH_W, (i32)TH_H, 1};
  rc_vkCmdBlitImage(cb, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g_shot.th_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    1, &b, VK_FILTER_LINEAR);
  sync_barrier(cb, g_shot.th_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_2_BLIT_BIT,
             VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
  VkBufferImageCopy c{};
  c.bufferOffset = r * TH_SLOT_BYTES;
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageExtent = {TH_W, TH_H, 1};
  rc_vkCmdCopyImageToBuffer(cb, g_shot.th_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g_shot.th_ring.buf, 1, &c);
  rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                    VK_ACCESS_2_HOST_READ_BIT);
  if (slot >= 0 && slot < SHOT_FRAME_SLOTS) g_shot.th_pending[slot] = frame;
  g_shot.th_frame = 0;
}

void shot_thumb_release(void) {
  drop_image();
  shot_buf_drop(&g_shot.th_ring);
  if (g_shot.th_tag) memset(g_shot.th_tag, 0, (size_t)g_shot.th_n * sizeof(u64));
  memset(g_shot.th_pending, 0, sizeof g_shot.th_pending);
}
