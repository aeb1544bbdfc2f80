// Window events for the menu (window thread): F1, Escape and F10 act at once; while the menu is
// open, the keys it navigates with, the mouse and the wheel are queued for the present thread.
#include <SDL3/SDL_events.h>

#include "gfx/present/win/gfx_win.h"
#include "ui/menu/look/menu_look.h"
#include "ui/menu/menu.h"

namespace {

struct KeyRow {
  SDL_Scancode sc;
  ImGuiKey key;
};

// Both Enter keys share one menu key, and the right Ctrl and Shift are reported as the left ones,
// so the menu need not tell them apart.
const KeyRow kKeys[] = {
    {SDL_SCANCODE_E, ImGuiKey_E},
    {SDL_SCANCODE_Q, ImGuiKey_Q},
    {SDL_SCANCODE_RETURN, ImGuiKey_Enter},
    {SDL_SCANCODE_KP_ENTER, ImGuiKey_Enter},
    {SDL_SCANCODE_ESCAPE, ImGuiKey_Escape},
    {SDL_SCANCODE_BACKSPACE, ImGuiKey_Backspace},
    {SDL_SCANCODE_TAB, ImGuiKey_Tab},
    {SDL_SCANCODE_SPACE, ImGuiKey_Space},
    {SDL_SCANCODE_HOME, ImGuiKey_Home},
    {SDL_SCANCODE_PAGEUP, ImGuiKey_PageUp},
    {SDL_SCANCODE_DELETE, ImGuiKey_Delete},
    {SDL_SCANCODE_END, ImGuiKey_End},
    {SDL_SCANCODE_PAGEDOWN, ImGuiKey_PageDown},
    {SDL_SCANCODE_RIGHT, ImGuiKey_RightArrow},
    {SDL_SCANCODE_LEFT, ImGuiKey_LeftArrow},
    {SDL_SCANCODE_DOWN, ImGuiKey_DownArrow},
    {SDL_SCANCODE_UP, ImGuiKey_UpArrow},
    {SDL_SCANCODE_LCTRL, ImGuiKey_LeftCtrl},
    {SDL_SCANCODE_RCTRL, ImGuiKey_LeftCtrl},
    {SDL_SCANCODE_LSHIFT, ImGuiKey_LeftShift},
    {SDL_SCANCODE_RSHIFT, ImGuiKey_LeftShift},
};

void mouse_pos(float x, float y) {
  // Event positions are in window units, while the menu works in pixels: at density 2, (100, 50)
  // becomes (200, 100).
  const double d = gfx_window_sdl_density();
  menu_event_mouse_pos((float)(x * d), (float)(y * d));
}

}  // namespace

void menu_sdl_event(const SDL_Event *e) {
  if (!e) return;
  switch (e->type) {
    case SDL_EVENT_WINDOW_FOCUS_GAINED:
    case SDL_EVENT_WINDOW_FOCUS_LOST:
      // Focus changes are passed on without the menu_is_open test that guards the mouse and the
      // navigation keys.
      menu_event_focus(e->type == SDL_EVENT_WINDOW_FOCUS_GAINED);
      return;
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP: {
      const SDL_Scancode sc = e->key.scancode;
      const bool down = e->type == SDL_EVENT_KEY_DOWN;
      // Escape is taken here only while the menu is closed, where it opens it. With the menu open
      // it goes through kKeys like the other navigation keys.
      if (sc == SDL_SCANCODE_F1 || sc == SDL_SCANCODE_F10 || (sc == SDL_SCANCODE_ESCAPE && !menu_is_open())) {
        // Only the first press acts: key repeat from a held F1 would otherwise keep flipping the
        // menu. Releases and repeats are still consumed by the return below.
        if (down && !e->key.repeat) {
          if (sc == SDL_SCANCODE_F10)
            menu_perf_cycle();
          else
            menu_toggle();
        }
        return;
      }
      if (!menu_is_open()) return;
      for (const KeyRow &k : kKeys)
        if (k.sc == sc) {
          menu_event_key(k.key, down);
          return;
        }
      return;
    }
    case SDL_EVENT_MOUSE_MOTION:
      if (menu_is_open()) mouse_pos(e->motion.x, e->motion.y);
      return;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP: {
      if (!menu_is_open()) return;
      int b;
      switch (e->button.button) {
        // Dear ImGui numbers the buttons left 0, right 1, middle 2, which is not SDL's order;
        // further buttons are ignored.
        case SDL_BUTTON_LEFT: b = 0; break;
        case SDL_BUTTON_MIDDLE: b = 2; break;
        case SDL_BUTTON_RIGHT: b = 1; break;
        default: return;
      }
      // The position is queued before the button, so the click lands where it happened even if no
      // motion event came first.
      mouse_pos(e->button.x, e->button.y);
      menu_event_mouse_button(b, e->type == SDL_EVENT_MOUSE_BUTTON_DOWN);
      return;
    }
    case SDL_EVENT_MOUSE_WHEEL:
      if (menu_is_open()) menu_event_wheel(e->wheel.x, e->wheel.y);
      return;
    default:
      return;
  }
}
