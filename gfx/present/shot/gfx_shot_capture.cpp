// Full-size copies of the presented image: made ready before the present's command buffer is
// recorded, copied after the menu was drawn, and read back only once the GPU is known to have
// finished them.
#include <vk_mem_alloc.h>

#include <atomic>
#include <cstdlib>

#include "core/base/host.h"
#include "core/diag/diag_png.h"
#include "gfx/present/gfx_sync_barrier.h"
#include "gfx/present/shot/gfx_shot_int.h"
#include "gfx/present/shot/gfx_shot_rec.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/rec/vk_rec.h"

namespace {

constexpr u64 kFenceWaitNs = 5000000000ull;
std::atomic<u64> s_fence_wait_ns{kFenceWaitNs};
// A capture copy was recorded and not finished yet.
bool s_cap_recorded GUARDED_BY(g_pl);


// The shot of a finished capture: converted to 8-bit RGBA with alpha 255 and written; a picture
// that cannot be written costs the shot, never the run.
void write_shot(const char *path, const ShotImage *img) REQUIRES(g_pl) {
  const size_t n = (size_t)g_shot.cap_w * (size_t)g_shot.cap_h;
  u8 *rgba = static_cast<u8 *>(malloc(n * 4));
  if (!rgba) return;
  // A 10-bit SDR capture is RGBA8 already (cap_fmt says so); an HDR10 one still holds PQ.
  shot_to_rgba8(g_shot.cap.ptr, rgba, n, g_shot.cap_fmt, g_shot.cap_fmt == img->fmt && img->hdr);
  char err[256];
  if (diag_png_write(path, rgba, (u32)g_shot.cap_w, (u32)g_shot.cap_h, err, sizeof err))
    rt_log("gfx: swapchain shot %s (%dx%d)", path, g_shot.cap_w, g_shot.cap_h);
  else
    rt_log("gfx: swapchain shot %s not written: %s", path, err);
  free(rgba);
}

}  // namespace

void gfx_shot_test_fence_wait(u64 ns) { s_fence_wait_ns = ns ? ns : kFenceWaitNs; }

int gfx_shot_prepare(const ShotImage *img, bool shot_due) {
  int what = 0;
  if (g_shot.capture || shot_due) {
    const u64 need = (u64)img->w * img->h * 4;
    if (!g_shot.cap.buf || g_shot.cap.size != need) {
      gfx_shot_drop_capture();
      shot_buf_make(&g_shot.cap, need);  // failure: no copy this time
    }
    if (g_shot.cap.buf) what |= SHOT_CAPTURE;
  }
  if (g_shot.th_n > 0 && !g_shot.th_failed && g_shot.th_frame && shot_thumb_prepare(img->fmt, img->hdr))
    what |= SHOT_THUMB;
  return what;
}

VkImageLayout gfx_shot_record(VkCommandBuffer cb, const ShotImage *img, int what, VkImageLayout layout,
                              VkPipelineStageFlags2 stage, VkAccessFlags2 access) {
  if (!what) return layout;
  const VkImageLayout src = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  sync_barrier(cb, img->image, layout, src, stage, access, VK_PIPELINE_STAGE_2_COPY_BIT | VK_PIPELINE_STAGE_2_BLIT_BIT,
                VK_ACCESS_2_TRANSFER_READ_BIT);
  if (what & SHOT_CAPTURE) {
    // The buffer is about to be overwritten: the last capture is gone from here on.
    g_shot.cap_valid = 0;
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {img->w, img->h, 1};
    rc_vkCmdCopyImageToBuffer(cb, img->image, src, g_shot.cap.buf, 1, &r);
    rc_memory_barrier(cb, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                      VK_ACCESS_2_HOST_READ_BIT);
    s_cap_recorded = true;
  }
  if (what & SHOT_THUMB) shot_thumb_record(cb, img->image, img->w, img->h, img->slot);
  return src;
}

void gfx_shot_finish(VkFence fence, const ShotImage *img, const char *path) {
  const bool shot = path && path[0];
  if (!s_cap_recorded) {
    if (shot) rt_log("gfx: swapchain shot %s not taken: no capture buffer", path);
    return;
  }
  s_cap_recorded = false;
  VkCtx *c = vk_ctx();
  // Until the fence signalled the buffer may still be being written: reading it earlier would
  // hand out or save a torn picture.
  const VkResult r = vkWaitForFences(c->device, 1, &fence, VK_TRUE, s_fence_wait_ns.load());
  if (r != VK_SUCCESS) {
    rt_log("gfx: capture fence wait failed (%d): no capture%s%s", (int)r, shot ? ", shot not written: " : "",
           shot ? path : "");
    return;
  }
  vmaInvalidateAllocation(c->vma, g_shot.cap.alloc, 0, VK_WHOLE_SIZE);
  g_shot.cap_w = (int)img->w;
  g_shot.cap_h = (int)img->h;
  g_shot.cap_fmt = img->fmt;
  if (!img->hdr && shot_fmt_10bit(img->fmt)) {
    shot_unpack_10bit(reinterpret_cast<u32 *>(g_shot.cap.ptr), (size_t)img->w * img->h,
                      img->fmt == VK_FORMAT_A2R10G10B10_UNORM_PACK32);
    g_shot.cap_fmt = VK_FORMAT_R8G8B8A8_UNORM;
  }
  g_shot.cap_valid = 1;
  if (shot) write_shot(path, img);
}
