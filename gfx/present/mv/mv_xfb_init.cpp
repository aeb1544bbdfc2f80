// The one-time set-up of object motion: the transform-feedback functions of the device and the
// capture buffers of the four frame slots. Any gap leaves object motion off for the process.
#include "core/base/host.h"
#include "gfx/present/mv/mv_int.h"
#include "gfx/vk/device/vk_device.h"

MvXfb g_xfb;

namespace {

// Everything object motion keeps on the device goes with it, and a device made later starts the
// set-up again: handles of a destroyed device are never recorded.
void device_end(void) {
  mv_capture_release();
  mv_vel_release();
  plat_mutex_lock(&g_mv.ml);
  g_mv.x_tried = g_mv.x_ok = 0;
  for (MvSlot &s : g_mv.slot) s.n = 0, s.used = 0, s.frame = 0;
  g_xfb = MvXfb{};
  plat_mutex_unlock(&g_mv.ml);
}

}  // namespace

int mv_xfb_init(void) {
  VkCtx *c = vk_ctx();
  if (!c) return 0;
  vk_device_on_end(device_end);
  if (!mv_seams.has_xfb()) {
    rt_log("mv: no VK_EXT_transform_feedback: object motion off");
    return 0;
  }
  MvXfb x{};
  x.bind = (PFN_vkCmdBindTransformFeedbackBuffersEXT)vkGetDeviceProcAddr(c->device,
                                                                          "vkCmdBindTransformFeedbackBuffersEXT");
  x.begin = (PFN_vkCmdBeginTransformFeedbackEXT)vkGetDeviceProcAddr(c->device, "vkCmdBeginTransformFeedbackEXT");
  x.end = (PFN_vkCmdEndTransformFeedbackEXT)vkGetDeviceProcAddr(c->device, "vkCmdEndTransformFeedbackEXT");
  if (!x.bind || !x.begin || !x.end) return 0;
  if (!mv_xfb_buffers(x.buf)) return 0;
  g_xfb = x;
  rt_log("mv: object motion on (transform feedback of the depth pre-pass)");
  return 1;
}
