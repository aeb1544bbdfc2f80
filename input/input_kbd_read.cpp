// What other threads read of the keyboard and mouse state, and their requests to the window
// thread.
#include <SDL3/SDL.h>

#include "input/input.h"
#include "input/input_bind.h"
#include "input/input_kbd_int.h"
#include "input/input_players.h"

IkbState ikb;

int ikb_foreground(void) { return ikb.focused.load(std::memory_order_relaxed); }

int ikb_down(int key) {
  if (key < 1 || key >= INPUT_KEY_COUNT) return 0;
  return ikb.key_held[key].load(std::memory_order_relaxed) ? 1 : 0;
}

int ikb_escape(void) { return ikb.esc_held.load(std::memory_order_relaxed); }

int ikb_captured(void) { return ikb.captured.load(std::memory_order_acquire); }

void ikb_mouse_take(int32_t *dx, int32_t *dy) {
  *dx = ikb.mouse_dx.exchange(0, std::memory_order_relaxed);
  *dy = ikb.mouse_dy.exchange(0, std::memory_order_relaxed);
}

void ikb_cursor_update(void) {
  // Set before the wake event is pushed, so that the window thread finds the request when the
  // event arrives. If the push fails, the flag stays set for input_sdl_idle.
  ikb.cur_pending.store(1, std::memory_order_release);
  uint32_t type = ikb.wake_event.load(std::memory_order_acquire);
  // Before a window is known there is nobody to wake; input_sdl_window runs the capture step
  // itself.
  if (!type) return;
  SDL_Event e = {};
  e.type = type;
  SDL_PushEvent(&e);
}

void ikb_menu_closed(void) {
  int v = ikb.cur_rel.load(std::memory_order_relaxed);
  // A failed exchange reloads v, so the loop also ends when a click has cleared the release
  // meanwhile. Escape sets both bits, 3, and this takes them to 0 together.
  while (v & CUR_ESC)
    if (ikb.cur_rel.compare_exchange_weak(v, 0, std::memory_order_acq_rel)) break;
}

int input_cursor_released(void) { return ikb.cur_rel.load(std::memory_order_relaxed) & CUR_REL; }

int input_flight_key(void) { return ikb_foreground() && ikb.f8_held.load(std::memory_order_relaxed); }

int input_hack_key(int which) {
  if (which < HACK_KEY_TURBO || which > HACK_KEY_STEP) return 0;
  // F5, F6 and F7 are keys 65, 66 and 67.
  return ikb_foreground() && input_keyboard_enabled() && ikb_down(65 + which);
}
