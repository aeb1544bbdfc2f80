// Bringing the presenter up (window, device, frame slots, first swapchain), the boot step that
// does it early, the window probe's resize and the release at device destruction.
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/present/color/vk_color.h"
#include "gfx/present/fsr/vk_fsr.h"
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/present/gfx_vsync.h"
#include "gfx/present/hdrui/vk_hdr_ui.h"
#include "gfx/present/sc/gfx_sc_int.h"
#include "gfx/present/shot/gfx_shot_rec.h"
#include "gfx/present/win/gfx_win.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_clock.h"

namespace {

// Brings the presenter's Vulkan objects up once, re-makes the swapchain after a resize and tears
// everything down again. g_started gates both the start and the release, so a start after a
// release builds the objects anew, while g_opened stays set and keeps the window from being opened
// twice. Start and release both take g_start_lock first and g_pl inside it; code that needs both
// must keep that order or risk a deadlock.
int g_opened GUARDED_BY(g_start_lock);  // the window was opened once in this process

void make_slots(VkDevice dev, u32 family) REQUIRES(g_pl) {
  VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = family;
  if (vkCreateCommandPool(dev, &pci, nullptr, &g_pool) != VK_SUCCESS) rt_fatal("gfx: cannot make the present's command pool");
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = g_pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = SC_SLOTS;
  if (vkAllocateCommandBuffers(dev, &ai, g_cb) != VK_SUCCESS) rt_fatal("gfx: cannot make the present's command buffers");
  VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  // Created signalled, so a wait on a slot's fence before its first submission returns at once
  // instead of blocking.
  fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  for (int i = 0; i < SC_SLOTS; i++) {
    if (vkCreateFence(dev, &fci, nullptr, &g_fence[i]) != VK_SUCCESS ||
        vkCreateSemaphore(dev, &sci, nullptr, &g_acquire[i]) != VK_SUCCESS)
      rt_fatal("gfx: cannot make the present's fences and semaphores");
  }
}

}  // namespace

int sc_have_display(void) {
  static std::atomic<int> logged{0};
  if (video_start()) return 1;
  // exchange hands back the old value, so only the first caller logs, even when several threads
  // arrive together.
  if (!logged.exchange(1)) rt_log("gfx: no display (SDL video does not start): pictures are not shown");
  return 0;
}

void gfx_window_start(void) {
  plat_rmutex_lock(&g_start_lock);
  if (!g_started) {
    if (!vk_init()) rt_fatal("gfx: no usable Vulkan device (see the vk: lines above)");
    if (!g_opened) {
      if (!wsys_open()) rt_fatal("gfx: window creation failed");
      g_opened = 1;
    }
    VkCtx *c = vk_ctx();
    plat_rmutex_lock(&g_pl);
    g_surface = wsys_surface(c->instance);
    if (!g_surface) rt_fatal("gfx: no Vulkan surface for the window");
    make_slots(c->device, c->gfx_family);
    g_frame = 0;
    g_started = 1;
    // The result is not checked: g_started is already set, so a start that got no swapchain still
    // counts as done.
    create_swapchain();
    int w = 0, h = 0;
    wsys_client_size(&w, &h);
    rt_log("gfx: window %dx%d, swapchain %ux%u format %d", w, h, g_sc_ext.width, g_sc_ext.height, (int)g_sc_fmt);
    plat_rmutex_unlock(&g_pl);
  }
  plat_rmutex_unlock(&g_start_lock);
  // Reached on every call, also when the start was done before, and with both locks already
  // released.
  gfx_vsync_start();
}

void gfx_window_early(void) {
  const char *gpu = cfg_get("KZV_GPU");
  if (gpu && strcmp(gpu, "null") == 0) return;
  if (!sc_have_display()) {
    rt_log("gfx: no early window without a display");
    return;
  }
  // The window is not opened directly here; a present with a null image and size 0 x 0 is issued
  // instead.
  vk_present_image(VK_NULL_HANDLE, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_FORMAT_UNDEFINED, 0, 0, nullptr);
}

void gfx_window_resize(int w, int h) {
  if (!sc_have_display()) return;
  // This may be the first call into the presenter, so the window has to exist before it can be
  // resized.
  gfx_window_start();
  wsys_resize(w, h);
  // The window's size copy follows the resize through the window thread's events; the visible
  // part of the new swapchain is taken from it, so give it a moment to arrive.
  for (int i = 0; i < 500; i++) {
    int cw = 0, ch = 0;
    wsys_client_size(&cw, &ch);
    if (cw == w && ch == h) break;
    // 1 ms a round, so 500 rounds give up after about half a second; the swapchain is then re-made
    // with whatever size is known.
    plat_wait_ns(1000000);
  }
  plat_rmutex_lock(&g_pl);
  create_swapchain();
  plat_rmutex_unlock(&g_pl);
}

void gfx_window_release_vk(void) {
  plat_rmutex_lock(&g_start_lock);
  plat_rmutex_lock(&g_pl);
  if (g_started) {
    VkCtx *c = vk_ctx();
    VkDevice dev = c->device;
    // Waiting for device idle requires that no other thread uses the device's queues meanwhile,
    // hence the queue lock around it.
    vk_queue_lock();
    vk_hooks.wait_device_idle(dev);
    vk_queue_unlock();
    // Queued flips refer to images of the swapchain that is about to go, so the queue is emptied.
    g_flip_n = 0;
    g_flip_id = 0;
    gfx_present_hooks.menu_vk_release();
    vk_fsr_release();
    vk_color_release();
    vk_hdr_ui_release();
    gfx_present_hooks.fg_release();
    gfx_shot_release();
    sc_dlss_release();
    sc_draw_release();
    for (int i = 0; i < SC_SLOTS; i++) {
      vkDestroySemaphore(dev, g_acquire[i], nullptr);
      vkDestroyFence(dev, g_fence[i], nullptr);
      g_acquire[i] = VK_NULL_HANDLE;
      g_fence[i] = VK_NULL_HANDLE;
      g_cb[i] = VK_NULL_HANDLE;
    }
    // The views belong to swapchain images, so they go before the swapchain does.
    sc_drop_views();
    // Destroying the pool frees its command buffers too, which is why the loop above only nulls
    // g_cb.
    vkDestroyCommandPool(dev, g_pool, nullptr);
    gfx_present_hooks.reflex_release();
    // Vulkan wants the swapchain gone before its surface. It is destroyed through g_scf, the
    // function set in use, not by a direct loader call.
    if (g_sc) g_scf.destroy(dev, g_sc, nullptr);
    PFN_vkDestroySurfaceKHR destroy_surface = nullptr;
    // A destroy function supplied by the hook takes precedence; the loader's is the fallback when
    // the hook returns null.
    if (PFN_vkVoidFunction f = gfx_present_hooks.dlss_instance_proc("vkDestroySurfaceKHR"))
      destroy_surface = (PFN_vkDestroySurfaceKHR)f;
    if (!destroy_surface) destroy_surface = vkDestroySurfaceKHR;
    destroy_surface(c->instance, g_surface, nullptr);
    g_sc = VK_NULL_HANDLE;
    g_surface = VK_NULL_HANDLE;
    g_pool = VK_NULL_HANDLE;
    g_sc_n = 0;
    g_present_got = "";
    g_started = 0;
  }
  plat_rmutex_unlock(&g_pl);
  plat_rmutex_unlock(&g_start_lock);
}
