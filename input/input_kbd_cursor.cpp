// Mouse capture: relative mouse mode follows focus, Escape, the players' gates, suspension and
// minimising. Runs on the window thread only.
#include <SDL3/SDL.h>

#include "core/base/host.h"
#include "input/input_kbd_int.h"
#include "input/input_players.h"

namespace {

std::atomic<bool (*)(SDL_Window *, bool)> set_relative{SDL_SetWindowRelativeMouseMode};

}  // namespace

void ikb_test_set_relative(bool (*fn)(SDL_Window *w, bool on)) {
  set_relative.store(fn ? fn : SDL_SetWindowRelativeMouseMode);
}

void ikb_cursor_apply(void) {
  ikb.cur_pending.store(0, std::memory_order_release);
  SDL_Window *w = ikb.win.load(std::memory_order_acquire);
  if (!w) return;
  bool want = ikb.focused.load(std::memory_order_relaxed) &&
              !(ikb.cur_rel.load(std::memory_order_acquire) & CUR_REL) &&
              !ikb.cur_suspend.load(std::memory_order_relaxed) && input_cursor_allowed() &&
              !(SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED);
  if (want == (ikb.captured.load(std::memory_order_relaxed) != 0)) return;
  if (!set_relative.load()(w, want)) {
    // Left as it was: the next capture step tries again.
    rt_log("input: relative mouse mode %s failed (%s)", want ? "on" : "off", SDL_GetError());
    return;
  }
  ikb.mouse_dx.store(0, std::memory_order_relaxed);
  ikb.mouse_dy.store(0, std::memory_order_relaxed);
  ikb.rem_x = ikb.rem_y = 0;
  ikb.captured.store(want ? 1 : 0, std::memory_order_release);
}
