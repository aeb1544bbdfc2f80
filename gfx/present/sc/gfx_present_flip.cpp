// Flips: queued swapchain images handed to the display in the order they were submitted.
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/present/sc/gfx_sc_int.h"
#include "gfx/present/win/gfx_win.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/sync/vk_sync.h"

// Takes submitted swapchain images off a short queue, oldest first, and presents each one with a
// wait on the semaphore its rendering signals. The queue and the pending frame id are shared state
// under g_pl: flip_one_locked needs that lock held, while the other functions take it themselves.
void flip_one_locked(void) {
  if (!g_flip_n) return;
  const u32 idx = g_flip_q[0];
  for (int i = 1; i < g_flip_n; i++) g_flip_q[i - 1] = g_flip_q[i];
  g_flip_n--;
  const u64 id = g_flip_id;
  // Cleared as it is taken, so an id marks one present and cannot carry over to the next.
  g_flip_id = 0;
  if (!g_sc) return;
  VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &g_render_done[idx];
  pi.swapchainCount = 1;
  pi.pSwapchains = &g_sc;
  pi.pImageIndices = &idx;
  VkPresentIdKHR pid{VK_STRUCTURE_TYPE_PRESENT_ID_KHR};
  const int sl_reflex = gfx_present_hooks.dlssg_reflex();
  const int reflex = id && (gfx_present_hooks.reflex_on() || sl_reflex);
  if (reflex && !sl_reflex) {
    pid.swapchainCount = 1;
    pid.pPresentIds = &id;
    pi.pNext = &pid;
  }
  if (reflex) gfx_present_hooks.reflex_present(id, 0);
  vk_queue_lock();
  const VkResult r = g_scf.present(vk_ctx()->gfx_queue, &pi);
  vk_queue_unlock();
  if (reflex) gfx_present_hooks.reflex_present(id, 1);
  if (r == VK_SUBOPTIMAL_KHR || r == VK_ERROR_OUT_OF_DATE_KHR) gfx_window_mark_dirty();
}

void vk_present_flip(void) {
  plat_rmutex_lock(&g_pl);
  flip_one_locked();
  plat_rmutex_unlock(&g_pl);
}

void vk_present_flip_id(u64 frame) {
  plat_rmutex_lock(&g_pl);
  // With several images queued the id is not stored, and the flip goes out without it.
  if (g_flip_n == 1) g_flip_id = frame;
  flip_one_locked();
  plat_rmutex_unlock(&g_pl);
  gfx_present_hooks.reflex_shown(frame);
}

int sc_test_flips_queued(void) {
  plat_rmutex_lock(&g_pl);
  const int v = g_flip_n;
  plat_rmutex_unlock(&g_pl);
  return v;
}
