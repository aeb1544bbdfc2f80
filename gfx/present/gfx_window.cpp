// The size the game is shown at: the window size from the settings, or in full screen the
// desktop mode of the primary display.
#include "gfx/present/gfx_window.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "platform/plat_thread.h"

namespace {

PlatOnce video_once;
std::atomic<int> video_ok{0};  // 1 once SDL video works

void video_init(void *) {
  // Ctrl-C and SIGTERM keep ending the program: SDL would turn them into quit events that
  // nothing here reads.
  SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
    rt_log("gfx: SDL video init failed (%s)", SDL_GetError());
    return;
  }
  video_ok.store(1, std::memory_order_release);
}

// Starts SDL video once for the process; it stays up once it works. Full screen needs the
// display's mode before any window exists, so this does not wait for one.
bool video_start() {
  plat_once(&video_once, video_init, nullptr);
  return video_ok.load(std::memory_order_acquire) != 0;
}

// "WxH" with both numbers inside the sizes a window may have, else false.
bool parse_size(const char *text, int *w, int *h) {
  int end = -1;
  if (!text || sscanf(text, "%dx%d%n", w, h, &end) != 2 || text[end] != 0) return false;
  return *w >= 640 && *w <= 7680 && *h >= 360 && *h <= 4320;
}

// KZV_WINDOW_SIZE, or the settings table's default when it is not a usable size.
void window_size(int *w, int *h) {
  if (parse_size(cfg_value("KZV_WINDOW_SIZE"), w, h)) return;
  const CfgMeta *m = cfg_meta("WINDOW_SIZE");
  if (!m || !parse_size(m->def, w, h)) *w = *h = 0;
}

}  // namespace

int gfx_window_shape(int *w, int *h) {
  *w = *h = 0;
  if (!cfg_bool("KZV_FULLSCREEN")) {
    window_size(w, h);
    return *h > 0;
  }
  if (!video_start()) return 0;
  SDL_DisplayID display = SDL_GetPrimaryDisplay();
  const SDL_DisplayMode *mode = display ? SDL_GetDesktopDisplayMode(display) : nullptr;
  if (!mode || mode->w <= 0 || mode->h <= 0) return 0;
  float density = mode->pixel_density > 0 ? mode->pixel_density : 1.0f;
  *w = (int)(mode->w * density + 0.5f);
  *h = (int)(mode->h * density + 0.5f);
  return *h > 0;
}

int gfx_window_lines(void) {
  int w, h;
  return gfx_window_shape(&w, &h) ? h : 0;
}
