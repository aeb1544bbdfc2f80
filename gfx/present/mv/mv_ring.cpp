// The three images that keep the pictures before the HUD (image frame mod 3 holds frame's), and
// the copy into them recorded on the replay's command buffer.
#include <vk_mem_alloc.h>

#include "core/base/host.h"
#include "gfx/present/gfx_image_2d.h"
#include "gfx/present/mv/mv_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/rec/vk_rec.h"

// Keeps copies of the last three pictures before the HUD, so that later work can read a frame and
// its predecessor. A copy first makes sure the ring fits the source, remaking it if size or format
// differ, then records the transfer and notes which frame the slot holds. Rebuilds are serialised
// by their own lock, while g_mv.ml guards the validity flag and the frame numbers. That second
// lock is not held during the slow wait and rebuild.
MvRing g_ring;

namespace {

PlatMutex rebuild_lock;  // one recording thread at a time remakes the ring

// The hooks hear of each view and image before it is destroyed, while the handle still names a
// live object. Empty slots are skipped, so a half-built ring can be released too.
void release_all(VkCtx *c) {
  for (int i = 0; i < 3; i++) {
    if (g_ring.v[i]) {
      vk_hooks.destroy_note((u64)g_ring.v[i]);
      vkDestroyImageView(c->device, g_ring.v[i], nullptr);
    }
    if (g_ring.img[i]) {
      vk_hooks.exec_image_gone(g_ring.img[i]);
      vmaDestroyImage(c->vma, g_ring.img[i], (VmaAllocation)g_ring.a[i]);
    }
    g_ring.img[i] = VK_NULL_HANDLE;
    g_ring.v[i] = VK_NULL_HANDLE;
    g_ring.a[i] = nullptr;
  }
}

int make(VkCtx *c, int i, VkFormat f, u32 w, u32 h) {
  vk_device_on_end(mv_device_end);
  VmaAllocation a = nullptr;
  const bool ok = gfx_image_2d(c, f, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, w, h,
                               &g_ring.img[i], &a, &g_ring.v[i]);
  // The allocation is kept even if a later step such as the view failed, so that release_all can
  // free the image.
  if (g_ring.img[i]) g_ring.a[i] = a;
  return ok ? 1 : 0;
}

// Remakes the ring for the source's size and format; 0 when it cannot be made.
int ring_for(const VkMvTarget *src) {
  plat_mutex_lock(&g_mv.ml);
  const int fits = g_ring.ok && g_ring.w == src->w && g_ring.h == src->h && g_ring.f == src->format;
  if (!fits) {
    // Readers stop taking the old images before they go.
    g_ring.ok = 0;
    // Frame 0 marks a slot as holding no picture.
    for (u64 &f : g_mv.ring_frame) f = 0;
  }
  plat_mutex_unlock(&g_mv.ml);
  if (fits) return 1;
  VkCtx *c = vk_ctx();
  if (!c) return 0;
  // The present thread may hold recorded, unsubmitted work that reads the ring: it must be idle
  // before the device's idleness means anything.
  mv_seams.present_idle();
  vk_hooks.wait_device_idle(c->device);
  release_all(c);
  int ok = 1;
  // A failure does not stop the loop; release_all then clears whatever was made.
  for (int i = 0; i < 3; i++) ok &= make(c, i, src->format, src->w, src->h);
  if (!ok) {
    release_all(c);
    return 0;
  }
  rt_log("mv: picture without the HUD: %ux%u, format %d", src->w, src->h, (int)src->format);
  // Size, format and ok change together under the lock, so a reader that sees ok set also sees the
  // matching size.
  plat_mutex_lock(&g_mv.ml);
  g_ring.w = src->w, g_ring.h = src->h, g_ring.f = src->format;
  g_ring.ok = 1;
  plat_mutex_unlock(&g_mv.ml);
  return 1;
}

void barrier(VkCommandBuffer cb, VkImage img, VkImageLayout from, VkImageLayout to, VkAccessFlags2 sa,
             VkAccessFlags2 da, u32 level, u32 layer) {
  VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.srcAccessMask = sa;
  b.dstAccessMask = da;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = img;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, level, 1, layer, 1};
  VkDependencyInfo d{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  d.imageMemoryBarrierCount = 1;
  d.pImageMemoryBarriers = &b;
  rc_vkCmdPipelineBarrier2(cb, &d);
}

}  // namespace

int mv_ring_copy(const VkMvView *v, const VkMvTarget *src, VkImageLayout layout, u64 frame, int after_pass) {
  if (!src->image) return 0;
  plat_mutex_lock(&rebuild_lock);
  const int ok = ring_for(src);
  plat_mutex_unlock(&rebuild_lock);
  if (!ok) return 0;
  // Frames 7, 8 and 9 go to slots 1, 2 and 0; frame 10 then overwrites frame 7.
  const int i = (int)(frame % 3);
  // Counts the commands recorded, which is also the success value: 2 without the extra barriers, 4
  // with them.
  int n = 0;
  // Just after a pass, its writes to the source must finish before the copy reads them. The source
  // layout stays as it was.
  if (after_pass) {
    barrier(v->cb, src->image, layout, layout, VK_ACCESS_2_MEMORY_WRITE_BIT, VK_ACCESS_2_TRANSFER_READ_BIT, src->level,
            src->base_layer);
    n++;
  }
  // The old picture can be discarded because the copy covers the whole image.
  barrier(v->cb, g_ring.img[i], VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0, VK_ACCESS_2_TRANSFER_WRITE_BIT, 0,
          0);
  VkImageCopy r{};
  r.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, src->level, src->base_layer, 1};
  r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  r.extent = {src->w, src->h, 1};
  rc_vkCmdCopyImage(v->cb, src->image, layout, g_ring.img[i], VK_IMAGE_LAYOUT_GENERAL, 1, &r);
  n += 2;
  if (after_pass) {
    barrier(v->cb, g_ring.img[i], VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_2_TRANSFER_WRITE_BIT,
            VK_ACCESS_2_MEMORY_READ_BIT, 0, 0);
    n++;
  }
  plat_mutex_lock(&g_mv.ml);
  // The number is set when the copy is recorded, not when the GPU has run it.
  g_mv.ring_frame[i] = frame;
  if (!g_mv.copies++) rt_log("mv: picture without the HUD taken at frame %llu", (unsigned long long)frame);
  plat_mutex_unlock(&g_mv.ml);
  return n;
}

// Waits for nothing itself, so the GPU must have finished with the ring.
void mv_ring_release(void) {
  VkCtx *c = vk_ctx();
  if (c) release_all(c);
  g_ring = MvRing{};
}
