// The window thread's side: SDL's events become the held keys, the gathered mouse motion, the
// focus and the Escape release, and every event ends with the capture step.
#include <SDL3/SDL.h>

#include <cmath>

#include "input/input_int.h"
#include "input/input_kbd_int.h"

namespace {

void focus_lost(void) {
  ikb.focused.store(0, std::memory_order_relaxed);
  ikb.cur_rel.exchange(0, std::memory_order_acq_rel);
  for (auto &k : ikb.key_held) k.store(0, std::memory_order_relaxed);
  ikb.esc_held.store(0, std::memory_order_relaxed);
  ikb.f8_held.store(0, std::memory_order_relaxed);
}

void key(const SDL_KeyboardEvent &k, bool down) {
  if (k.scancode == SDL_SCANCODE_ESCAPE) {
    ikb.esc_held.store(down, std::memory_order_relaxed);
    if (down && !k.repeat) {
      // A repeat never releases: holding Escape must not undo the click that captured again.
      int v = ikb.cur_rel.load(std::memory_order_relaxed);
      while (!(v & CUR_REL))
        if (ikb.cur_rel.compare_exchange_weak(v, CUR_REL | CUR_ESC, std::memory_order_acq_rel)) break;
    }
  } else if (k.scancode == SDL_SCANCODE_F8) {
    ikb.f8_held.store(down, std::memory_order_relaxed);
  }
  int n = ikb_scancode_key(k.scancode);
  if (n) ikb.key_held[n].store(down, std::memory_order_relaxed);
}

// Adds the whole counts of rem to total and keeps the fraction.
void gather(float &rem, float rel, std::atomic<int32_t> &total) {
  rem += rel;
  float whole = std::trunc(rem);
  if (whole == 0) return;
  total.fetch_add(static_cast<int32_t>(whole), std::memory_order_relaxed);
  rem -= whole;
}

void button(const SDL_MouseButtonEvent &b, bool down) {
  int n = ikb_mouse_key(b.button);
  if (n) ikb.key_held[n].store(down, std::memory_order_relaxed);
  // A click captures the mouse again after Escape released it.
  if (down && (ikb.cur_rel.load(std::memory_order_relaxed) & CUR_REL))
    ikb.cur_rel.exchange(0, std::memory_order_acq_rel);
}

}  // namespace

void input_sdl_window(SDL_Window *w) {
  ikb.win.store(w, std::memory_order_release);
  ikb.wake_event.store(SDL_RegisterEvents(1), std::memory_order_release);
  ikb.focused.store(w && (SDL_GetWindowFlags(w) & SDL_WINDOW_INPUT_FOCUS) ? 1 : 0,
                    std::memory_order_relaxed);
  ikb_cursor_apply();
}

void input_sdl_event(const SDL_Event *e) {
  switch (e->type) {
    case SDL_EVENT_WINDOW_FOCUS_GAINED:
      ikb.focused.store(1, std::memory_order_relaxed);
      break;
    case SDL_EVENT_WINDOW_FOCUS_LOST:
      focus_lost();
      break;
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP:
      key(e->key, e->type == SDL_EVENT_KEY_DOWN);
      break;
    case SDL_EVENT_MOUSE_MOTION:
      // Motion counts only while the mouse is captured: the free cursor's moves are not aiming.
      if (ikb.captured.load(std::memory_order_relaxed)) {
        gather(ikb.rem_x, e->motion.xrel, ikb.mouse_dx);
        gather(ikb.rem_y, e->motion.yrel, ikb.mouse_dy);
      }
      break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
      button(e->button, e->type == SDL_EVENT_MOUSE_BUTTON_DOWN);
      break;
    default:
      break;
  }
  ikb_cursor_apply();
}

void input_sdl_idle(void) {
  if (ikb.cur_pending.load(std::memory_order_acquire)) ikb_cursor_apply();
}

void input_cursor_suspend(int on) {
  ikb.cur_suspend.store(on ? 1 : 0, std::memory_order_relaxed);
  ikb_cursor_update();
}

void ikb_test_reset(void) {
  ikb.win.store(nullptr);
  ikb.wake_event.store(0);
  focus_lost();
  ikb.captured.store(0);
  ikb.cur_pending.store(0);
  ikb.cur_suspend.store(0);
  ikb.mouse_dx.store(0);
  ikb.mouse_dy.store(0);
  ikb.rem_x = ikb.rem_y = 0;
  ikb_test_set_relative(nullptr);
}

// The hack tests press F5..F7 as a focused window's key events would.
void input_test_hack_keys(unsigned mask) {
  SDL_Event e = {};
  if (mask) {
    e.type = SDL_EVENT_WINDOW_FOCUS_GAINED;
    input_sdl_event(&e);
  }
  for (int i = 0; i < 3; i++) {
    bool down = (mask >> i) & 1;
    e = {};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.scancode = static_cast<SDL_Scancode>(SDL_SCANCODE_F5 + i);
    e.key.down = down;
    e.key.repeat = down && ikb_down(65 + i);
    input_sdl_event(&e);
  }
}
