// One game picture on the present thread: its timing, how many pictures it gets, the recording
// and the submission of its own command buffer, the dumps and the periodic summary line.
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/present/fg/vk_fg.h"
#include "gfx/present/fg/vk_fg_int.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {
constexpr u64 kFenceNs = 5000000000ull;
}  // namespace

int vk_fg_wanted(void) {
  return strcmp(cfg_value("KZV_FRAMEGEN"), "off") != 0 && strcmp(cfg_value("KZV_FRAMEGEN_TYPE"), "dlss") != 0;
}

int vk_fg_frame(VkImage picture, int w, int h, const int *crop, u64 at, VkImage *pictures, int *out_w, int *out_h,
                u64 *step) {
  const int close = fg_clock_note(&g_fg.clock, at);
  if (!vk_fg_wanted() || fg_seams.turbo() > 1) {
    g_fg.have_prev = 0;
    return 0;
  }
  const int m = fg_multiplier(&g_fg.clock, cfg_value("KZV_FRAMEGEN"), fg_seams.refresh());
  const int ahead = fg_seams.ahead();
  const int room = m < ahead ? m : ahead;
  if (room <= 1) {
    g_fg.have_prev = 0;
    return 0;
  }
  const int mult = room < 4 ? room : 4;
  if (!fg_setup()) return 0;
  if (!close) g_fg.have_prev = 0;

  VkCtx *c = vk_ctx();
  const u32 slot = g_fg.n++ % kFgSlots;
  if (vkWaitForFences(c->device, 1, &g_fg.fence[slot], VK_TRUE, kFenceNs) != VK_SUCCESS) {
    rt_log("vk: frame generation: fence wait timed out");
    return 0;
  }
  VkCommandBuffer cb = g_fg.cb[slot];
  vkResetCommandBuffer(cb, 0);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cb, &bi);
  const int g = vk_fg_record(cb, picture, w, h, crop, mult - 1, pictures, out_w, out_h);
  if (g == 0) {
    vkEndCommandBuffer(cb);
    return 0;
  }
  const int dumped = fg_dump_record(cb, pictures[g - 1], g > 1 ? pictures[0] : VK_NULL_HANDLE, *out_w, *out_h);
  vkEndCommandBuffer(cb);
  vkResetFences(c->device, 1, &g_fg.fence[slot]);
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  // Taking the queue lock sends the game's queued parts first, so the picture is drawn before it is read.
  vk_queue_lock();
  const VkResult r = fg_seams.submit(c->gfx_queue, 1, &si, g_fg.fence[slot]);
  vk_queue_unlock();
  if (r != VK_SUCCESS) {
    rt_log("vk: frame generation: submit failed (%d)", (int)r);
    // The fence would never signal again: make it signalled so that the slot can be used next time.
    vkDestroyFence(c->device, g_fg.fence[slot], nullptr);
    VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    if (vkCreateFence(c->device, &fi, nullptr, &g_fg.fence[slot]) != VK_SUCCESS) g_fg.ok = 0;
    g_fg.have_prev = 0;
    return 0;
  }
  if (dumped) {
    if (vkWaitForFences(c->device, 1, &g_fg.fence[slot], VK_TRUE, kFenceNs) == VK_SUCCESS)
      fg_dump_write(g_fg.frames, *out_w, *out_h, g > 1, g_fg.clock.interval);
    else
      rt_log("vk: frame generation: fence wait timed out");
  }
  *step = g_fg.clock.interval / (u64)g;
  g_fg.frames++;
  g_fg.made_total += (u64)(g - 1);
  if (mult != g_fg.logged_mult || g_fg.frames % 1800 == 0) {
    rt_log("vk: frame generation %dx: game frame every %.1f ms, %llu frames made over %llu game frames", mult,
           (double)g_fg.clock.interval / 1e6, (unsigned long long)g_fg.made_total, (unsigned long long)g_fg.frames);
    g_fg.logged_mult = mult;
  }
  return g;
}
