// Window state read by other threads: focus, the swapchain's dirty flag, the refresh rate, and the
// copies of size, HDR state and monitor the window thread keeps.
#include <SDL3/SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/present/win/gfx_win_int.h"

// Publishes what the window thread learns from SDL to readers on other threads. Single values are
// atomics; the size, HDR and monitor group sits behind copy_lock so that it is read as one set.
// The window thread refreshes the copies first and marks the swapchain dirty second, so a
// presenter that sees the flag finds the new values. The flag stays set until
// gfx_window_dirty_clear, which lets several changes end in one new swapchain.
std::atomic<void (*)(void)> gfx_win_test_dirty{nullptr};

namespace {

// Starts as focused, so readers treat the window as active until the first focus event.
std::atomic<i32> g_focused{1};
std::atomic<i32> g_focus_msgs{0};
std::atomic<i32> g_dirty{0};
std::atomic<i32> g_rate_mhz{0};

int density_milli(SDL_Window *w) {
  float d = SDL_GetWindowPixelDensity(w);
  // Thousandths fit an integer atomic: 1.25 becomes 1250. SDL's 0 on failure becomes a density of
  // 1.
  return d > 0 ? (int)(d * 1000 + 0.5f) : 1000;
}

double mode_refresh(const SDL_DisplayMode *m) {
  if (!m) return 0;
  // The fraction is preferred because it is exact: 60000/1001 is 59.94 Hz, which a rounded value
  // would miss.
  if (m->refresh_rate_denominator) return (double)m->refresh_rate_numerator / m->refresh_rate_denominator;
  return m->refresh_rate;
}

// 1 on, 0 off, -1 unknown (a display that may be in HDR).
int read_hdr(SDL_Window *w, float *sdr_white, float *headroom) {
  *sdr_white = *headroom = 0;
  SDL_PropertiesID p = SDL_GetWindowProperties(w);
  // A missing property says nothing about the display, so it counts as unknown, not off.
  if (!p || !SDL_HasProperty(p, SDL_PROP_WINDOW_HDR_ENABLED_BOOLEAN)) return -1;
  if (!SDL_GetBooleanProperty(p, SDL_PROP_WINDOW_HDR_ENABLED_BOOLEAN, false)) {
    const char *drv = SDL_GetCurrentVideoDriver();
    // Under gamescope an X11 window's "off" is not taken as proof, so the answer is unknown.
    return drv && !strcmp(drv, "x11") && getenv("GAMESCOPE_WAYLAND_DISPLAY") ? -1 : 0;
  }
  *sdr_white = SDL_GetFloatProperty(p, SDL_PROP_WINDOW_SDR_WHITE_LEVEL_FLOAT, 0);
  *headroom = SDL_GetFloatProperty(p, SDL_PROP_WINDOW_HDR_HEADROOM_FLOAT, 0);
  return 1;
}

}  // namespace

void gfx_win_refresh_copies(void) {
  SDL_Window *w = g_gw.win;
  if (!w) return;
  GfxWinCopies c = {};
  g_gw.density_milli.store(density_milli(w), std::memory_order_relaxed);
  SDL_DisplayID display = SDL_GetDisplayForWindow(w);
  const SDL_DisplayMode *mode = display ? SDL_GetCurrentDisplayMode(display) : nullptr;
  gfx_window_set_refresh(mode_refresh(mode));
  if (mode && mode->w > 0 && mode->h > 0) {
    float d = mode->pixel_density > 0 ? mode->pixel_density : 1.0f;
    c.mon_ok = 1;
    // Mode sizes are in display units; 1280 at density 1.5 gives 1920 pixels.
    c.mon_w = (int)(mode->w * d + 0.5f);
    c.mon_h = (int)(mode->h * d + 0.5f);
  }
  if (!SDL_GetWindowSizeInPixels(w, &c.client_w, &c.client_h)) c.client_w = c.client_h = 0;
  c.minimized = (SDL_GetWindowFlags(w) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) != 0;
  c.hdr = read_hdr(w, &c.sdr_white, &c.headroom);
  plat_mutex_lock(&g_gw.copy_lock);
  // The set is built in a local first, so the lock is not held during SDL calls and readers do not
  // see a mix of old and new.
  g_gw.copies = c;
  plat_mutex_unlock(&g_gw.copy_lock);
}

void wsys_client_size(int *w, int *h) {
  plat_mutex_lock(&g_gw.copy_lock);
  *w = g_gw.copies.client_w;
  *h = g_gw.copies.client_h;
  plat_mutex_unlock(&g_gw.copy_lock);
}

int wsys_hdr(float *sdr_white, float *headroom) {
  // Before the window opens the copies are zero, which would read as HDR off; -1 keeps it unknown.
  if (!g_gw.open_ok.load(std::memory_order_acquire)) {
    *sdr_white = *headroom = 0;
    return -1;
  }
  plat_mutex_lock(&g_gw.copy_lock);
  const int hdr = g_gw.copies.hdr;
  *sdr_white = g_gw.copies.sdr_white;
  *headroom = g_gw.copies.headroom;
  plat_mutex_unlock(&g_gw.copy_lock);
  return hdr;
}

int wsys_minimized(void) {
  plat_mutex_lock(&g_gw.copy_lock);
  const int m = g_gw.copies.minimized;
  plat_mutex_unlock(&g_gw.copy_lock);
  // A window that is not open does not count as minimised, whatever the copy says.
  return m && g_gw.open_ok.load(std::memory_order_acquire);
}

bool gfx_window_monitor_size(int *w, int *h) {
  plat_mutex_lock(&g_gw.copy_lock);
  const bool ok = g_gw.copies.mon_ok != 0;
  *w = ok ? g_gw.copies.mon_w : 0;
  *h = ok ? g_gw.copies.mon_h : 0;
  plat_mutex_unlock(&g_gw.copy_lock);
  return ok;
}

double gfx_window_sdl_density(void) {
  int d = g_gw.density_milli.load(std::memory_order_relaxed);
  return (d > 0 ? d : 1000) / 1000.0;
}

int gfx_window_focused(void) { return g_focused.load(std::memory_order_acquire); }
unsigned gfx_window_focus_messages(void) { return (unsigned)g_focus_msgs.load(std::memory_order_acquire); }

void gfx_window_mark_dirty(void) {
  g_dirty.exchange(1, std::memory_order_acq_rel);
  if (void (*hook)(void) = gfx_win_test_dirty.load(std::memory_order_acquire)) hook();
}
int gfx_window_dirty(void) { return g_dirty.load(std::memory_order_acquire); }
void gfx_window_dirty_clear(void) { g_dirty.store(0, std::memory_order_release); }

void gfx_window_focus_changed(int in) {
  // Stored before the hook runs, so code called from it already reads the new focus; the message
  // count rises last, after both.
  g_focused.exchange(in ? 1 : 0, std::memory_order_acq_rel);
  gfx_present_hooks.focus_changed(in);
  g_focus_msgs.fetch_add(1, std::memory_order_acq_rel);
}

void gfx_window_set_refresh(double hz) {
  // Below 2e6 Hz the product stays under 2,000,000,000 and fits an i32. Zero, negative, NaN and
  // larger rates are stored as 0, meaning unknown.
  const i32 mhz = hz > 0 && hz < 2e6 ? (i32)(hz * 1000 + 0.5) : 0;
  // The exchange returns the old rate, so repeated refreshes with the same rate log nothing.
  if (g_rate_mhz.exchange(mhz, std::memory_order_acq_rel) != mhz) rt_log("gfx: monitor refresh rate %.3f Hz", mhz / 1000.0);
}

double vk_present_refresh_hz(void) { return g_rate_mhz.load(std::memory_order_acquire) / 1000.0; }
