// DLSS on the present thread, ahead of frame generation, when frame generation needs the
// upscaled picture: its own command buffers and fences, submitted under the queue lock.
#include <cstdlib>

#include "core/base/host.h"
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/present/sc/gfx_sc_int.h"
#include "gfx/present/win/gfx_win.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/sync/vk_sync.h"

namespace {

// Runs the upscaler in submissions of its own, so that frame generation can take the larger
// picture. The pool, command buffers and fences are made on first use and used in rotation, one
// slot per call, each reused only after its fence has signalled. All of them are guarded by g_pl
// and stay until sc_dlss_release.
VkCommandPool g_dpool GUARDED_BY(g_pl);
VkCommandBuffer g_dcb[SC_SLOTS] GUARDED_BY(g_pl);
VkFence g_dfence[SC_SLOTS] GUARDED_BY(g_pl);
unsigned g_dn GUARDED_BY(g_pl);
VkDevice g_ddev GUARDED_BY(g_pl);  // the device the pool was made on
int g_mv_debug = -1;               // present thread only

bool make_pool(VkDevice dev, u32 family) REQUIRES(g_pl) {
  if (g_dpool) return true;
  VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = family;
  if (vkCreateCommandPool(dev, &pci, nullptr, &g_dpool) != VK_SUCCESS) {
    g_dpool = VK_NULL_HANDLE;
    return false;
  }
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = g_dpool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = SC_SLOTS;
  VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  // Created signalled, so that the first wait on each slot passes although nothing was submitted
  // with it yet.
  fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  bool ok = vkAllocateCommandBuffers(dev, &ai, g_dcb) == VK_SUCCESS;
  for (int i = 0; ok && i < SC_SLOTS; i++) ok = vkCreateFence(dev, &fci, nullptr, &g_dfence[i]) == VK_SUCCESS;
  // Set before the failure check, because sc_dlss_release destroys the partly made objects through
  // g_ddev.
  g_ddev = dev;
  if (!ok) sc_dlss_release();
  return ok;
}

}  // namespace

// Nothing here waits for the GPU, so the slots' work must have finished before the call.
// Destroying the pool frees its command buffers, which is why their handles are only cleared.
void sc_dlss_release(void) {
  if (!g_dpool) return;
  for (int i = 0; i < SC_SLOTS; i++) {
    if (g_dfence[i]) vkDestroyFence(g_ddev, g_dfence[i], nullptr);
    g_dfence[i] = VK_NULL_HANDLE;
    g_dcb[i] = VK_NULL_HANDLE;
  }
  vkDestroyCommandPool(g_ddev, g_dpool, nullptr);
  g_dpool = VK_NULL_HANDLE;
  g_ddev = VK_NULL_HANDLE;
}

// Returns null on each path without an upscaled picture, such as a debug view, an HDR or minimised
// window, a timeout or a failed submit. out_w and out_h are then left unwritten, so check the
// result before reading them.
VkImage vk_present_dlss_first(VkImage image, VkFormat format, int w, int h, const int *crop, int *out_w,
                              int *out_h) {
  plat_rmutex_lock(&g_pl);
  // Cleared ahead of the early returns, so that a frame which skips DLSS does not inherit the
  // previous frame's 1.
  g_dlss_done = 0;
  plat_rmutex_unlock(&g_pl);
  if (g_mv_debug < 0) {
    const char *v = getenv("KZV_MV_DEBUG");
    g_mv_debug = v && atoi(v) > 0;
  }
  if (!image || g_mv_debug || !gfx_present_hooks.dlss_active()) return VK_NULL_HANDLE;
  if (!gfx_present_hooks.fg_wanted() && !gfx_present_hooks.dlssg_frames()) return VK_NULL_HANDLE;
  gfx_window_start();
  VkImage out = VK_NULL_HANDLE;
  plat_rmutex_lock(&g_pl);
  VkCtx *c = vk_ctx();
  // make_pool comes last in the condition, so nothing is created until a usable swapchain exists.
  if (g_sc && !g_sc_hdr && !wsys_minimized() && make_pool(c->device, c->gfx_family)) {
    int cr[4];
    sc_clamp_crop(crop, w, h, cr);
    GfxRect r{};
    gfx_fit_rect(cr[2], cr[3], (int)g_sc_vis.width, (int)g_sc_vis.height, &r);
    const int slot = (int)(g_dn++ % SC_SLOTS);
    // Waits at most 5 seconds for the slot's previous submission; on a timeout its command buffer
    // is left alone, as the GPU may still be using it.
    if (vkWaitForFences(c->device, 1, &g_dfence[slot], VK_TRUE, 5000000000ull) != VK_SUCCESS) {
      rt_log("dlss: fence wait timed out");
    } else {
      g_dlss_done = 1;
      VkCommandBuffer cb = g_dcb[slot];
      vkResetCommandBuffer(cb, 0);
      VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
      vkBeginCommandBuffer(cb, &bi);
      int rect[4] = {r.x, r.y, r.w, r.h};
      out = gfx_present_hooks.dlss_record(cb, slot + GFX_DLSS_FIRST_SLOT, image, format, cr, w, h, r.w, r.h,
                                           rect);
      vkEndCommandBuffer(cb);
      // Reset only now that a submit follows directly: a fence reset without one would never
      // signal, and the slot's next wait would time out.
      vkResetFences(c->device, 1, &g_dfence[slot]);
      VkSemaphoreSubmitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
      VkSemaphore sem = VK_NULL_HANDLE;
      u64 value = 0;
      VkCommandBufferSubmitInfo cbi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, cb, 0};
      VkSubmitInfo2 si{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
      // When the frame generation inputs come with a semaphore, the whole submission waits for its
      // value before any stage runs.
      if (gfx_present_hooks.fg_inputs_take(&sem, &value) && sem) {
        wait.semaphore = sem;
        wait.value = value;
        wait.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        si.waitSemaphoreInfoCount = 1;
        si.pWaitSemaphoreInfos = &wait;
      }
      si.commandBufferInfoCount = 1;
      si.pCommandBufferInfos = &cbi;
      // Vulkan requires that a queue is used by one thread at a time.
      vk_queue_lock();
      const VkResult res = vkQueueSubmit2(c->gfx_queue, 1, &si, g_dfence[slot]);
      if (res != VK_SUCCESS) {
        rt_log("dlss: submit failed (%d)", (int)res);
        VkSubmitInfo2 empty{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
        // The failed submit left the fence unsignalled; an empty one signals it, so that the
        // slot's next turn does not wait the full 5 seconds.
        vkQueueSubmit2(c->gfx_queue, 1, &empty, g_dfence[slot]);
        out = VK_NULL_HANDLE;
      }
      vk_queue_unlock();
      if (out) {
        *out_w = r.w;
        *out_h = r.h;
      }
    }
  }
  plat_rmutex_unlock(&g_pl);
  return out;
}
