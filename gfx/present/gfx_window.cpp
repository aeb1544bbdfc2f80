// The size the game is shown at: the window size from the settings, or in full screen the
// desktop mode of the primary display.
#include "gfx/present/gfx_window.h"

#include <SDL3/SDL.h>

#include "gfx/present/win/gfx_win.h"

namespace {

struct Shape {
  int w, h;
};

// On the window thread: only that thread calls SDL video.
void desktop_mode(void *arg) {
  Shape *s = static_cast<Shape *>(arg);
  SDL_DisplayID display = SDL_GetPrimaryDisplay();
  const SDL_DisplayMode *mode = display ? SDL_GetDesktopDisplayMode(display) : nullptr;
  if (!mode || mode->w <= 0 || mode->h <= 0) return;
  float density = mode->pixel_density > 0 ? mode->pixel_density : 1.0f;
  s->w = (int)(mode->w * density + 0.5f);
  s->h = (int)(mode->h * density + 0.5f);
}

}  // namespace

int gfx_window_shape(int *w, int *h) {
  *w = *h = 0;
  if (!gfx_cfg_fullscreen()) {
    gfx_cfg_window_size(w, h);
    return *h > 0;
  }
  // Full screen needs the display's mode before any window exists.
  if (!video_start()) return 0;
  Shape s = {0, 0};
  run_on_window(desktop_mode, &s);
  if (s.h <= 0) return 0;
  *w = s.w;
  *h = s.h;
  return 1;
}

int gfx_window_lines(void) {
  int w, h;
  return gfx_window_shape(&w, &h) ? h : 0;
}
