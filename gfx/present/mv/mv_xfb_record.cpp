// The re-run of a captured pre-pass draw: its vertex shader's copy writes the clip-space positions
// into the frame slot's buffer while nothing is rasterised. The commands go straight into the
// draw's command buffer, after everything the recorder holds for it has been made.
#include "gfx/present/mv/mv_int.h"
#include "gfx/vk/rec/vk_rec.h"

int mv_xfb_record(const VkMvView *v, const VkMvDraw *d, u32 slot, u32 first) {
  if (slot >= MV_SLOTS || d->count <= 0 || !g_xfb.buf[slot]) return 0;
  VkPipeline p = mv_capture_pipeline(v, d->vs, d->lay, d->minus_w);
  if (!p) return 0;
  VkCommandBuffer cb = v->cb;
  // Only the recording thread that owns the recorder may drain it; a buffer it does not own
  // takes every command directly already.
  if (rec_owned(cb)) rec_drain();
  vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
  vkCmdSetRasterizerDiscardEnable(cb, VK_TRUE);
  const VkDeviceSize off = (VkDeviceSize)first * 16, size = (VkDeviceSize)(u32)d->count * 16;
  g_xfb.bind(cb, 0, 1, &g_xfb.buf[slot], &off, &size);
  g_xfb.begin(cb, 0, 0, nullptr, nullptr);
  vkCmdDrawIndexed(cb, (u32)d->count, 1, 0, d->base_vertex, (u32)d->base_instance);
  g_xfb.end(cb, 0, 0, nullptr, nullptr);
  return 6;
}
