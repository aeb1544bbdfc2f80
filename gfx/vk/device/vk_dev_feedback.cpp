// How a draw that reads an attachment it also writes is handled: in the feedback-loop layout with
// a by-region barrier when the device can, else by restarting the pass behind a full barrier.
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/vk/device/vk_device_int.h"

int vk_feedback_mode(const char *setting, int capable) {
  if (!setting) return capable ? VK_FEEDBACK_LAYOUT : VK_FEEDBACK_RESTART;
  if (strcmp(setting, "0") == 0) return VK_FEEDBACK_OFF;
  if (!capable || strcmp(setting, "restart") == 0) return VK_FEEDBACK_RESTART;
  return VK_FEEDBACK_LAYOUT;
}

void vk_dev_feedback(VkCtx *ctx, const VkInitState *st) {
  int layout = st->feedback_pair ? (int)st->chain->feedback_layout.attachmentFeedbackLoopLayout : 0;
  int local_read = st->feedback_pair ? (int)st->chain->local_read.dynamicRenderingLocalRead : 0;
  ctx->feedback = vk_feedback_mode(cfg_get("KZV_FEEDBACK"), layout && local_read);
  static const char *const kText[] = {"off (KZV_FEEDBACK=0)", "pass restart + full barrier",
                                      "feedback layout + by-region barrier"};
  rt_log("vk: feedback loops: %s (attachmentFeedbackLoopLayout %d, dynamicRenderingLocalRead %d)",
         kText[ctx->feedback], layout, local_read);
}
