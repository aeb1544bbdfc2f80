// Making the swapchain: format, image count, present mode, the images' views and semaphores.
// A creation that fails leaves no swapchain: the old one was handed to the driver as the one
// to replace and is retired either way, so it is destroyed and never acquired from again.
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/present/gfx_hdr_pick.h"
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/present/sc/gfx_sc_int.h"
#include "gfx/present/shot/gfx_shot_rec.h"
#include "gfx/present/win/gfx_win.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/device/vk_hooks.h"

namespace {

// The flags here keep each message to one line per run, since the swapchain can be made many
// times.
int g_spare_logged GUARDED_BY(g_pl);
int g_dlssg_logged GUARDED_BY(g_pl);
int g_vis_logged GUARDED_BY(g_pl);
// Starts at a value no driver offers, so the first mode chosen is logged.
VkPresentModeKHR g_mode_logged GUARDED_BY(g_pl) = VK_PRESENT_MODE_MAX_ENUM_KHR;

// An HDR pick goes first, then BGRA8 and RGBA8 in sRGB, then whatever is listed first. The list
// must not be empty; create_swapchain returns before this when it is.
VkSurfaceFormatKHR pick_format(const VkSurfaceFormatKHR *f, u32 n) {
  VkSurfaceFormatKHR chosen{};
  if (gfx_hdr_pick(f, n, &chosen)) return chosen;
  for (u32 i = 0; i < n; i++)
    if (f[i].format == VK_FORMAT_B8G8R8A8_UNORM && f[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) return f[i];
  for (u32 i = 0; i < n; i++)
    if (f[i].format == VK_FORMAT_R8G8B8A8_UNORM && f[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) return f[i];
  return f[0];
}

VkPresentModeKHR choose_mode(VkPhysicalDevice phys, int dlssg_on) REQUIRES(g_pl) {
  const char *want = cfg_value("KZV_VK_PRESENT");
  VkPresentModeKHR offered[16];
  u32 n = 16;
  // A list longer than 16 gives VK_INCOMPLETE, which is positive, so the modes that fitted are
  // still used. A real error empties the list and leads to fifo.
  if (vkGetPhysicalDeviceSurfacePresentModesKHR(phys, g_surface, &n, offered) < 0) n = 0;
  int missing = 0;
  const VkPresentModeKHR mode = sc_pick_mode(want, offered, n, &missing);
  if (missing) rt_log("gfx: mailbox not offered; using VSync (fifo)");
  g_present_got = sc_mode_name(mode);
  if (mode != g_mode_logged) {
    g_mode_logged = mode;
    rt_log("gfx: present mode %s (KZV_VK_PRESENT=%s)", g_present_got, want);
    if (dlssg_on && mode == VK_PRESENT_MODE_FIFO_KHR)
      rt_log("gfx: DLSS frame generation with VSync (fifo): Streamline may warn; mailbox or immediate if needed");
  }
  return mode;
}

// Overwrites the per-image arrays, so sc_drop_views must have released the old entries first.
void make_views(VkDevice dev) REQUIRES(g_pl) {
  u32 n = 0;
  g_scf.images(dev, g_sc, &n, nullptr);
  if (n > SC_MAX_IMAGES) n = SC_MAX_IMAGES;
  if (g_scf.images(dev, g_sc, &n, g_sc_img) < 0) n = 0;
  g_sc_n = n;
  VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  for (u32 i = 0; i < n; i++) {
    // Without this semaphore an image could not be presented in order, so failure ends the
    // program; a failed view is only stored as null, and present_locked then leaves the menu out.
    if (vkCreateSemaphore(dev, &sci, nullptr, &g_render_done[i]) != VK_SUCCESS)
      rt_fatal("gfx: cannot make a swapchain image's semaphore");
    VkImageViewCreateInfo vci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vci.image = g_sc_img[i];
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = g_sc_fmt;
    vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (vkCreateImageView(dev, &vci, nullptr, &g_sc_view[i]) != VK_SUCCESS) g_sc_view[i] = VK_NULL_HANDLE;
  }
}

}  // namespace

// Sizes the swapchain, the queue of flips and the ring of frame slots. With min 2 and no maximum
// it gives 3 images, 1 ahead and 2 slots; with frame generation 6 images, 4 ahead and 8 slots.
ScCount sc_image_count(u32 min, u32 max, int fg) {
  u32 want = min + 1 + (fg ? 3 : 0);
  // A maximum of 0 means the surface sets no limit.
  if (max && want > max) want = max;
  if (want > 8) want = 8;
  ScCount r{};
  r.count = want;
  // With min and max both 3 there is no spare image, yet ahead stays 1 so that a picture can still
  // be queued.
  r.ahead = want > min ? (int)(want - min) : 1;
  r.frames = fg ? 8 : 2;
  return r;
}

// A null or unknown name asks for fifo. Fifo is also the fallback, as Vulkan requires every
// surface that can present to support it.
VkPresentModeKHR sc_pick_mode(const char *want, const VkPresentModeKHR *offered, u32 n, int *mailbox_missing) {
  VkPresentModeKHR ask = VK_PRESENT_MODE_FIFO_KHR;
  if (want && strcmp(want, "mailbox") == 0) ask = VK_PRESENT_MODE_MAILBOX_KHR;
  if (want && strcmp(want, "immediate") == 0) ask = VK_PRESENT_MODE_IMMEDIATE_KHR;
  *mailbox_missing = 0;
  for (u32 i = 0; i < n; i++)
    if (offered[i] == ask) return ask;
  // Only a missing mailbox is reported back; a missing immediate falls to fifo without the flag.
  if (ask == VK_PRESENT_MODE_MAILBOX_KHR) *mailbox_missing = 1;
  return VK_PRESENT_MODE_FIFO_KHR;
}

const char *sc_mode_name(VkPresentModeKHR mode) {
  if (mode == VK_PRESENT_MODE_MAILBOX_KHR) return "mailbox";
  if (mode == VK_PRESENT_MODE_IMMEDIATE_KHR) return "immediate";
  return "fifo";
}

// Fills the table once; later calls see create set and return. Each entry starts as the plain
// Vulkan function and is replaced only if the hook supplies its own.
void sc_fns(void) {
  if (g_scf.create) return;
  ScFns f{vkCreateSwapchainKHR, vkDestroySwapchainKHR, vkGetSwapchainImagesKHR, vkAcquireNextImageKHR,
          vkQueuePresentKHR};
  if (PFN_vkVoidFunction p = gfx_present_hooks.dlss_proc("vkCreateSwapchainKHR")) f.create = (PFN_vkCreateSwapchainKHR)p;
  if (PFN_vkVoidFunction p = gfx_present_hooks.dlss_proc("vkDestroySwapchainKHR"))
    f.destroy = (PFN_vkDestroySwapchainKHR)p;
  if (PFN_vkVoidFunction p = gfx_present_hooks.dlss_proc("vkGetSwapchainImagesKHR"))
    f.images = (PFN_vkGetSwapchainImagesKHR)p;
  if (PFN_vkVoidFunction p = gfx_present_hooks.dlss_proc("vkAcquireNextImageKHR"))
    f.acquire = (PFN_vkAcquireNextImageKHR)p;
  if (PFN_vkVoidFunction p = gfx_present_hooks.dlss_proc("vkQueuePresentKHR")) f.present = (PFN_vkQueuePresentKHR)p;
  if (f.present != vkQueuePresentKHR) rt_log("gfx: swapchain calls through NVIDIA Streamline (DLSS)");
  g_scf = f;
}

// Must run before the swapchain is destroyed and while the GPU is idle, since the views and
// semaphores may be in use until then. It leaves the count at 0, so a second call does nothing;
// create_swapchain relies on that when DLSS frame generation is switched.
void sc_drop_views(void) {
  VkCtx *c = vk_ctx();
  for (u32 i = 0; i < g_sc_n; i++) {
    if (g_sc_view[i]) {
      vk_hooks.destroy_note((u64)g_sc_view[i]);
      vkDestroyImageView(c->device, g_sc_view[i], nullptr);
    }
    if (g_render_done[i]) vkDestroySemaphore(c->device, g_render_done[i], nullptr);
    g_sc_view[i] = VK_NULL_HANDLE;
    g_render_done[i] = VK_NULL_HANDLE;
    g_sc_img[i] = VK_NULL_HANDLE;
  }
  g_sc_n = 0;
}

// Returns 1 with a new swapchain in place. The early returns of 0 keep the old one, while a failed
// creation call leaves none. Queued flips go out first, because their images and semaphores belong
// to the swapchain about to be replaced.
int create_swapchain(void) {
  sc_fns();
  while (g_flip_n) flip_one_locked();
  VkCtx *c = vk_ctx();
  VkSurfaceCapabilitiesKHR caps;
  if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(c->phys, g_surface, &caps) != VK_SUCCESS) return 0;
  int ww = 0, wh = 0;
  wsys_client_size(&ww, &wh);
  VkExtent2D ext = caps.currentExtent;
  // This special width means the surface takes its size from the swapchain, so the window's client
  // size is used.
  if (ext.width == 0xFFFFFFFFu) ext = {(u32)(ww > 0 ? ww : 0), (u32)(wh > 0 ? wh : 0)};
  // A zero extent cannot make a swapchain. The dirty mark is not cleared, so a later present tries
  // again.
  if (!ext.width || !ext.height) return 0;

  VkSurfaceFormatKHR formats[64];
  u32 nf = 64;
  if (vkGetPhysicalDeviceSurfaceFormatsKHR(c->phys, g_surface, &nf, formats) < 0 || !nf) return 0;
  const VkSurfaceFormatKHR fmt = pick_format(formats, nf);

  const u32 dlssg = gfx_present_hooks.dlssg_frames();
  const int fg = dlssg != 0 || gfx_present_hooks.fg_wanted();
  const ScCount cnt = sc_image_count(caps.minImageCount, caps.maxImageCount, fg);
  g_ahead = cnt.ahead;
  g_frames = cnt.frames;
  if (fg && g_ahead < 2 && !g_spare_logged) {
    g_spare_logged = 1;
    rt_log("gfx: frame generation is on but the swapchain allows no spare image (max %u): no frames are made",
           caps.maxImageCount);
  }
  if (dlssg && !g_dlssg_logged) {
    g_dlssg_logged = 1;
    rt_log("gfx: DLSS frame generation swapchain %u images (min %u + %u spare)", cnt.count, caps.minImageCount,
           cnt.count > caps.minImageCount ? cnt.count - caps.minImageCount : 0);
  }

  // Held until the new images are ready, so that no thread taking this lock can submit between the
  // idle wait and the destruction below.
  vk_queue_lock();
  vk_hooks.wait_device_idle(c->device);
  const int dlssg_on = dlssg != 0;
  // When DLSS frame generation goes on or off, the old swapchain is destroyed here and not passed
  // on, so oldSwapchain below is null.
  if (g_sc && g_sc_dlssg != dlssg_on) {
    gfx_present_hooks.reflex_swapchain(VK_NULL_HANDLE);
    sc_drop_views();
    g_scf.destroy(c->device, g_sc, nullptr);
    g_sc = VK_NULL_HANDLE;
  }
  if (gfx_present_hooks.dlssg_loaded()) gfx_present_hooks.dlssg_swapchain(dlssg_on);
  g_sc_dlssg = dlssg_on;
  const VkPresentModeKHR mode = choose_mode(c->phys, dlssg_on);

  VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  ci.surface = g_surface;
  ci.minImageCount = cnt.count;
  ci.imageFormat = fmt.format;
  ci.imageColorSpace = fmt.colorSpace;
  ci.imageExtent = ext;
  ci.imageArrayLayers = 1;
  // Attachment use is for drawing the menu, transfer destination for the clear and the blit, and
  // transfer source for copies out of the image.
  ci.imageUsage =
      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = caps.currentTransform;
  ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  ci.presentMode = mode;
  ci.clipped = VK_TRUE;
  ci.oldSwapchain = g_sc;
  VkSwapchainLatencyCreateInfoNV lat{VK_STRUCTURE_TYPE_SWAPCHAIN_LATENCY_CREATE_INFO_NV};
  lat.latencyModeEnable = VK_TRUE;
  if (c->has_low_latency) ci.pNext = &lat;
  // The hook lets go of the old handle before it is retired, and gets the new one only after
  // creation has succeeded.
  gfx_present_hooks.reflex_swapchain(VK_NULL_HANDLE);
  VkSwapchainKHR sc = VK_NULL_HANDLE;
  const VkResult r = (sc_test_hooks.create ? sc_test_hooks.create : g_scf.create)(c->device, &ci, nullptr, &sc);
  if (r != VK_SUCCESS) {
    rt_log("gfx: vkCreateSwapchainKHR failed (%d)", (int)r);
    // The old swapchain is retired by the call even though it failed: nothing may be acquired
    // from it any more.
    sc_drop_views();
    if (g_sc) g_scf.destroy(c->device, g_sc, nullptr);
    g_sc = VK_NULL_HANDLE;
    gfx_shot_drop_capture();
    vk_queue_unlock();
    return 0;
  }
  // The idle wait above makes it possible to release these now; the views go before the swapchain
  // that owns their images.
  sc_drop_views();
  if (g_sc) g_scf.destroy(c->device, g_sc, nullptr);
  g_sc = sc;
  gfx_present_hooks.reflex_swapchain(g_sc);
  gfx_hdr_metadata(g_sc);

  g_sc_fmt = fmt.format;
  // Steers each present: in HDR the menu takes its separate target and the debug view, DLSS and
  // colour passes in present_locked are skipped.
  g_sc_hdr = fmt.colorSpace == VK_COLOR_SPACE_HDR10_ST2084_EXT;
  g_sc_ext = ext;
  g_sc_vis = ext;
  // A 1920x1200 surface over a 1920x1080 window keeps its full extent, but g_sc_vis becomes
  // 1920x1080. Pictures are fitted into that part and the rest is cleared to black.
  if (ww > 0 && wh > 0 && ((u32)ww < ext.width || (u32)wh < ext.height)) {
    if ((u32)ww < g_sc_vis.width) g_sc_vis.width = (u32)ww;
    if ((u32)wh < g_sc_vis.height) g_sc_vis.height = (u32)wh;
    if (!g_vis_logged) {
      g_vis_logged = 1;
      rt_log("gfx: the driver's surface is %ux%u for a %dx%d window: the picture goes in the window's part",
             ext.width, ext.height, ww, wh);
    }
  }
  make_views(c->device);
  gfx_shot_drop_capture();
  vk_queue_unlock();
  // Reached on success only, so a failed attempt keeps the mark.
  gfx_window_dirty_clear();
  return 1;
}
