// Creating the window, its Vulkan surface and its size, on the window thread.
#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>

#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/present/win/gfx_win_int.h"
#include "input/input_kbd.h"

namespace {

// Creates, resizes and destroys the window, and makes its Vulkan surface. The public calls start
// video first, then carry a small request to the window thread; it can live on the caller's stack
// because run_on_window returns after the request ran. Sizes are pixels in the settings and the
// public calls, and are divided by the display scale before they reach SDL. Setting open_ok is the
// last step of opening and clearing it the first step of dropping, so other threads do not take a
// half-made window for a ready one.
bool sdl_set_fullscreen(SDL_Window *w, bool on) { return SDL_SetWindowFullscreen(w, on); }
SDL_WindowFlags sdl_flags(SDL_Window *w) { return SDL_GetWindowFlags(w); }
bool sdl_set_size(SDL_Window *w, int uw, int uh) { return SDL_SetWindowSize(w, uw, uh); }
bool sdl_sync(SDL_Window *w) { return SDL_SyncWindow(w); }

// "WxH" with both numbers inside the sizes a window may have, else false.
bool parse_size(const char *text, int *w, int *h) {
  int end = -1;
  // %n stores the number of characters read and does not count in sscanf's result. For "1280x720p"
  // end is 8 and text[8] is 'p', so trailing text is refused. The outputs may be written even when
  // the result is false.
  if (!text || sscanf(text, "%dx%d%n", w, h, &end) != 2 || text[end] != 0) return false;
  return *w >= 640 && *w <= 7680 && *h >= 360 && *h <= 4320;
}

void open_window(void *) {
  // Two callers of wsys_open can both see the flag clear; their requests run one after the other
  // here, and the second must not make another window.
  if (g_gw.open_ok.load(std::memory_order_relaxed)) return;
  int w, h;
  gfx_cfg_window_size(&w, &h);
  const char *bg = gfx_win_background();
  const bool offscreen = bg && !strcmp(bg, "offscreen");
  SDL_WindowFlags flags = SDL_WINDOW_VULKAN | SDL_WINDOW_HIGH_PIXEL_DENSITY | SDL_WINDOW_RESIZABLE;
  if (bg) {
    flags |= SDL_WINDOW_NOT_FOCUSABLE;
    // Has to be set before the window is created, since showing it could otherwise activate it.
    SDL_SetHint(SDL_HINT_WINDOW_ACTIVATE_WHEN_SHOWN, "0");
    if (!strcmp(bg, "hidden")) flags |= SDL_WINDOW_HIDDEN;
  }
  SDL_Window *win = SDL_CreateWindow("Torvale", w, h, flags);
  if (!win) {
    rt_log("gfx: SDL_CreateWindow failed (%s)", SDL_GetError());
    return;
  }
  g_gw.win = win;
  if (offscreen) {
    SDL_SetWindowPosition(win, -30000, -30000);
    gfx_present_hooks.app_icon_set(win);
  } else {
    gfx_present_hooks.app_icon_set(win);
    int uw, uh;
    gfx_win_units(w, h, &uw, &uh);
    // Creation took the pixel numbers as window units because the display scale was not known yet;
    // now it is, and the size is corrected.
    gfx_win_ops.set_size(win, uw, uh);
  }
  gfx_win_note_applied();
  gfx_win_refresh_copies();
  if (bg)
    rt_log("gfx: window opened in the background, not focusable (KZV_BACKGROUND_WINDOW)");
  else if (gfx_cfg_fullscreen())
    gfx_win_ops.set_fullscreen(win, true);
  gfx_win_ops.sync(win);
  // Full screen may have changed the size and display state since the first refresh, so the copies
  // are read again after the sync.
  gfx_win_refresh_copies();
  input_sdl_window(win);
  // Until this store the handler drops ordinary window events; the release pairs with the acquire
  // loads in wsys_open and the getters.
  g_gw.open_ok.store(1, std::memory_order_release);
}

struct SurfaceReq {
  VkInstance inst;
  VkSurfaceKHR surface;
};

// SDL's surface for the window. The other system's window handle, through which a loaded
// upscaler bridge would make the surface, does not exist on X11.
void make_surface(void *arg) {
  SurfaceReq *r = static_cast<SurfaceReq *>(arg);
  r->surface = VK_NULL_HANDLE;
  if (!g_gw.win) return;
  if (!SDL_Vulkan_CreateSurface(g_gw.win, r->inst, nullptr, &r->surface)) {
    rt_log("gfx: SDL_Vulkan_CreateSurface failed (%s)", SDL_GetError());
    r->surface = VK_NULL_HANDLE;
  }
}

struct Size {
  int w, h;
};

void resize_window(void *arg) {
  const Size *s = static_cast<const Size *>(arg);
  if (!g_gw.win) return;
  int uw, uh;
  gfx_win_units(s->w, s->h, &uw, &uh);
  gfx_win_ops.set_size(g_gw.win, uw, uh);
  gfx_win_ops.sync(g_gw.win);
}

void drop_window(void *) {
  g_gw.open_ok.store(0, std::memory_order_release);
  if (g_gw.win) SDL_DestroyWindow(g_gw.win);
  g_gw.win = nullptr;
  plat_mutex_lock(&g_gw.copy_lock);
  // Zeroed copies make wsys_client_size report 0 x 0 while there is no window.
  g_gw.copies = GfxWinCopies{};
  plat_mutex_unlock(&g_gw.copy_lock);
}

}  // namespace

GfxWinOps gfx_win_ops = {sdl_set_fullscreen, sdl_flags, sdl_set_size, sdl_sync};

const char *gfx_win_background(void) {
  const char *bg = cfg_get("KZV_BACKGROUND_WINDOW");
  // Unset, empty and "0" all mean an ordinary window.
  return bg && *bg && strcmp(bg, "0") != 0 ? bg : nullptr;
}

int gfx_cfg_fullscreen(void) { return cfg_bool("KZV_FULLSCREEN"); }

void gfx_cfg_window_size(int *w, int *h) {
  if (parse_size(cfg_value("KZV_WINDOW_SIZE"), w, h)) return;
  const CfgMeta *m = cfg_meta("WINDOW_SIZE");
  // A failed parse can leave out-of-range numbers behind, so both are cleared when the default
  // fails as well.
  if (!m || !parse_size(m->def, w, h)) *w = *h = 0;
}

void gfx_win_units(int w, int h, int *uw, int *uh) {
  float s = g_gw.win ? SDL_GetWindowDisplayScale(g_gw.win) : 0.0f;
  // Covers a missing window and SDL's 0 on failure. At scale 1.5, 1920 x 1080 pixels become 1280 x
  // 720 units, rounded to the nearest.
  if (!(s > 0)) s = 1;
  *uw = (int)(w / s + 0.5f);
  *uh = (int)(h / s + 0.5f);
}

int wsys_open(void) {
  if (!video_start()) return 0;
  if (!g_gw.open_ok.load(std::memory_order_acquire)) run_on_window(open_window, nullptr);
  return g_gw.open_ok.load(std::memory_order_acquire);
}

VkSurfaceKHR wsys_surface(VkInstance inst) {
  if (!video_start()) return VK_NULL_HANDLE;
  SurfaceReq r = {inst, VK_NULL_HANDLE};
  run_on_window(make_surface, &r);
  return r.surface;
}

void wsys_resize(int w, int h) {
  if (!video_start()) return;
  Size s = {w, h};
  run_on_window(resize_window, &s);
}

void gfx_win_test_drop_window(void) {
  if (video_start()) run_on_window(drop_window, nullptr);
}
