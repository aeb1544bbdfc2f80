// Synthesised window events for the window self-test, handled on the window thread as SDL's own.
#include <SDL3/SDL.h>

#include "gfx/present/win/gfx_win_int.h"

namespace {

// Carries up to two made-up events to the window thread and feeds them to gfx_win_handle in order,
// so they take the same path as real ones. Each wsys_probe call fills a Probe on its stack and
// waits in send until it was handled. The window ID is filled in on the window thread, where
// g_gw.win may be read; without a window the events are dropped.
struct Probe {
  SDL_Event ev[2];
  int n;
};

void probe_event(void *arg) {
  Probe *p = static_cast<Probe *>(arg);
  if (!g_gw.win) return;
  const SDL_WindowID id = SDL_GetWindowID(g_gw.win);
  for (int i = 0; i < p->n; i++) {
    SDL_Event e = p->ev[i];
    switch (e.type) {
      case SDL_EVENT_KEY_DOWN:
      case SDL_EVENT_KEY_UP: e.key.windowID = id; break;
      case SDL_EVENT_MOUSE_BUTTON_DOWN:
      case SDL_EVENT_MOUSE_BUTTON_UP: e.button.windowID = id; break;
      default: e.window.windowID = id; break;
    }
    gfx_win_handle(&e);
  }
}

void send(Probe *p) {
  if (video_start()) run_on_window(probe_event, p);
}

}  // namespace

void wsys_probe_focus(int in) {
  Probe p = {};
  p.n = 1;
  p.ev[0].type = in ? SDL_EVENT_WINDOW_FOCUS_GAINED : SDL_EVENT_WINDOW_FOCUS_LOST;
  send(&p);
}

void wsys_probe_escape(void) {
  Probe p = {};
  p.n = 2;
  for (int i = 0; i < 2; i++) {
    SDL_KeyboardEvent &k = p.ev[i].key;
    // Press first, then release, so that no key is left held down after the probe.
    k.type = i ? SDL_EVENT_KEY_UP : SDL_EVENT_KEY_DOWN;
    k.scancode = SDL_SCANCODE_ESCAPE;
    k.key = 0x1b;
    k.down = i == 0;
  }
  send(&p);
}

int wsys_probe_click(int place) {
  // This place gets no click, and 0 tells the caller so.
  if (place == 2) return 0;
  Probe p = {};
  p.n = 2;
  for (int i = 0; i < 2; i++) {
    SDL_MouseButtonEvent &b = p.ev[i].button;
    b.type = i ? SDL_EVENT_MOUSE_BUTTON_UP : SDL_EVENT_MOUSE_BUTTON_DOWN;
    b.button = 1;
    b.down = i == 0;
  }
  send(&p);
  return 1;
}

namespace {
void handle_one(void *arg) { gfx_win_handle(static_cast<const SDL_Event *>(arg)); }
}  // namespace

void gfx_win_test_handle(const SDL_Event *e) {
  // The cast only fits run_on_window's void pointer; handle_one restores the const before use.
  if (video_start()) run_on_window(handle_one, const_cast<SDL_Event *>(e));
}
