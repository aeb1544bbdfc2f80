// The shot code's state and the small public switches: captures on and off, the last capture,
// and the reset of presenter release and swapchain re-creation.
#include <cstdlib>
#include <cstring>

#include "gfx/present/shot/gfx_shot.h"
#include "gfx/present/shot/gfx_shot_int.h"
#include "gfx/present/shot/gfx_shot_rec.h"

ShotState g_shot;
std::atomic<i32> g_screen_on;
std::atomic<i32> g_series_left;

void vk_present_capture(int on) {
  plat_rmutex_lock(&g_pl);
  g_shot.capture = on;
  if (!on) g_shot.cap_valid = 0;
  plat_rmutex_unlock(&g_pl);
}

bool gfx_shot_capturing(void) { return g_shot.capture != 0; }

bool vk_present_captured(const void **pixels, int *w, int *h, VkFormat *format) {
  plat_rmutex_lock(&g_pl);
  const bool ok = g_shot.cap_valid && g_shot.cap.ptr;
  if (ok) {
    *pixels = g_shot.cap.ptr;
    *w = g_shot.cap_w;
    *h = g_shot.cap_h;
    *format = g_shot.cap_fmt;
  }
  plat_rmutex_unlock(&g_pl);
  return ok;
}

void gfx_shot_withdraw(void) { g_shot.cap_valid = 0; }

void gfx_shot_drop_capture(void) {
  shot_buf_drop(&g_shot.cap);
  g_shot.cap_valid = 0;
}

void gfx_shot_release(void) {
  gfx_shot_drop_capture();
  shot_thumb_release();
}

void gfx_shot_test_reset(void) {
  plat_rmutex_lock(&g_pl);
  gfx_shot_release();
  free(g_shot.th_tag);
  g_shot = ShotState{};
  g_screen_on = 0;
  g_series_left = 0;
  gfx_shot_test_fence_wait(0);
  plat_rmutex_unlock(&g_pl);
}
