// The presenter's state, one definition each.
#include "gfx/present/sc/gfx_sc_int.h"

// Defines the presenter's shared state and hands out single values of it. Each getter copies its
// value under g_pl and returns the copy, so the answer can be out of date as soon as the lock is
// released.
PlatRMutex g_start_lock;
int g_started;

VkSurfaceKHR g_surface;
VkCommandPool g_pool;
VkCommandBuffer g_cb[SC_SLOTS];
VkFence g_fence[SC_SLOTS];
VkSemaphore g_acquire[SC_SLOTS];
unsigned g_frame;

VkSwapchainKHR g_sc;
VkFormat g_sc_fmt;
int g_sc_hdr;
VkExtent2D g_sc_ext;
VkExtent2D g_sc_vis;
u32 g_sc_n;
VkImage g_sc_img[SC_MAX_IMAGES];
VkImageView g_sc_view[SC_MAX_IMAGES];
VkSemaphore g_render_done[SC_MAX_IMAGES];
int g_ahead = 1;
int g_frames = 2;
const char *g_present_got = "";
int g_sc_dlssg;
ScFns g_scf;

u32 g_flip_q[SC_MAX_IMAGES];
int g_flip_n;
u64 g_flip_id;
int g_dlss_done;

ScTestHooks sc_test_hooks;

const char *gfx_window_present_mode(void) {
  plat_rmutex_lock(&g_pl);
  // The pointer is used after the unlock, which holds only because a literal lives as long as the
  // process.
  const char *got = g_present_got;  // always a literal
  plat_rmutex_unlock(&g_pl);
  return got;
}

int vk_present_ahead_max(void) {
  plat_rmutex_lock(&g_pl);
  const int v = g_ahead;
  plat_rmutex_unlock(&g_pl);
  return v;
}

int vk_present_image_count(void) {
  plat_rmutex_lock(&g_pl);
  // Reads 0 after a release, which resets g_sc_n.
  const int v = (int)g_sc_n;
  plat_rmutex_unlock(&g_pl);
  return v;
}

VkSwapchainKHR sc_test_swapchain(void) {
  plat_rmutex_lock(&g_pl);
  const VkSwapchainKHR v = g_sc;
  plat_rmutex_unlock(&g_pl);
  return v;
}

VkExtent2D sc_test_extent(void) {
  plat_rmutex_lock(&g_pl);
  const VkExtent2D v = g_sc_ext;
  plat_rmutex_unlock(&g_pl);
  return v;
}

unsigned sc_test_frames(void) {
  plat_rmutex_lock(&g_pl);
  // Starts over from 0 when the presenter is started again after a release.
  const unsigned v = g_frame;
  plat_rmutex_unlock(&g_pl);
  return v;
}
