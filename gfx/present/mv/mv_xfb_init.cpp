// The one-time set-up of object motion: the transform-feedback functions of the device and the
// capture buffers of the four frame slots. Any gap leaves object motion off for the process.
#include "core/base/host.h"
#include "gfx/present/mv/mv_int.h"
#include "gfx/vk/device/vk_device.h"

MvXfb g_xfb;

int mv_xfb_init(void) {
  VkCtx *c = vk_ctx();
  if (!c) return 0;
  vk_device_on_end(mv_device_end);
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
