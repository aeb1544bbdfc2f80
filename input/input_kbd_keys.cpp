// The bindable keys' SDL scancodes and mouse buttons, and the characters of punctuation keys.
#include <SDL3/SDL.h>

#include "input/input_bind.h"
#include "input/input_kbd_int.h"

namespace {

// Indexed by key number; 0 where the key is a mouse button.
constexpr uint16_t key_sc[INPUT_KEY_COUNT] = {
    0,
    // a..z
    SDL_SCANCODE_A, SDL_SCANCODE_B, SDL_SCANCODE_C, SDL_SCANCODE_D, SDL_SCANCODE_E, SDL_SCANCODE_F,
    SDL_SCANCODE_G, SDL_SCANCODE_H, SDL_SCANCODE_I, SDL_SCANCODE_J, SDL_SCANCODE_K, SDL_SCANCODE_L,
    SDL_SCANCODE_M, SDL_SCANCODE_N, SDL_SCANCODE_O, SDL_SCANCODE_P, SDL_SCANCODE_Q, SDL_SCANCODE_R,
    SDL_SCANCODE_S, SDL_SCANCODE_T, SDL_SCANCODE_U, SDL_SCANCODE_V, SDL_SCANCODE_W, SDL_SCANCODE_X,
    SDL_SCANCODE_Y, SDL_SCANCODE_Z,
    // 0..9
    SDL_SCANCODE_0, SDL_SCANCODE_1, SDL_SCANCODE_2, SDL_SCANCODE_3, SDL_SCANCODE_4, SDL_SCANCODE_5,
    SDL_SCANCODE_6, SDL_SCANCODE_7, SDL_SCANCODE_8, SDL_SCANCODE_9,
    // space, tab, lshift, lctrl, up, down, left, right
    SDL_SCANCODE_SPACE, SDL_SCANCODE_TAB, SDL_SCANCODE_LSHIFT, SDL_SCANCODE_LCTRL, SDL_SCANCODE_UP,
    SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT,
    // mouse_l, mouse_r, mouse_m, mouse_x1, mouse_x2
    0, 0, 0, 0, 0,
    // enter, backspace, rshift, rctrl, lalt, capslock
    SDL_SCANCODE_RETURN, SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_RCTRL,
    SDL_SCANCODE_LALT, SDL_SCANCODE_CAPSLOCK,
    // insert, delete, home, end, pageup, pagedown
    SDL_SCANCODE_INSERT, SDL_SCANCODE_DELETE, SDL_SCANCODE_HOME, SDL_SCANCODE_END,
    SDL_SCANCODE_PAGEUP, SDL_SCANCODE_PAGEDOWN,
    // f2..f7, f9, f12
    SDL_SCANCODE_F2, SDL_SCANCODE_F3, SDL_SCANCODE_F4, SDL_SCANCODE_F5, SDL_SCANCODE_F6,
    SDL_SCANCODE_F7, SDL_SCANCODE_F9, SDL_SCANCODE_F12,
    // num0..num9
    SDL_SCANCODE_KP_0, SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_2, SDL_SCANCODE_KP_3, SDL_SCANCODE_KP_4,
    SDL_SCANCODE_KP_5, SDL_SCANCODE_KP_6, SDL_SCANCODE_KP_7, SDL_SCANCODE_KP_8, SDL_SCANCODE_KP_9,
    // num_add, num_sub, num_mul, num_div, num_decimal
    SDL_SCANCODE_KP_PLUS, SDL_SCANCODE_KP_MINUS, SDL_SCANCODE_KP_MULTIPLY, SDL_SCANCODE_KP_DIVIDE,
    SDL_SCANCODE_KP_PERIOD,
    // minus, equals, lbracket, rbracket, semicolon, apostrophe, comma, period, slash, backslash,
    // grave
    SDL_SCANCODE_MINUS, SDL_SCANCODE_EQUALS, SDL_SCANCODE_LEFTBRACKET, SDL_SCANCODE_RIGHTBRACKET,
    SDL_SCANCODE_SEMICOLON, SDL_SCANCODE_APOSTROPHE, SDL_SCANCODE_COMMA, SDL_SCANCODE_PERIOD,
    SDL_SCANCODE_SLASH, SDL_SCANCODE_BACKSLASH, SDL_SCANCODE_GRAVE,
};

// Scancode -> key, made at compile time so that no thread ever sees it half filled.
struct ScMap {
  uint8_t key[IKB_MAP_SIZE];
};
constexpr ScMap sc_map = [] {
  ScMap m{};
  for (int k = 1; k < INPUT_KEY_COUNT; k++)
    if (key_sc[k]) m.key[key_sc[k]] = static_cast<uint8_t>(k);
  return m;
}();

enum : int { KEY_PUNCT_FIRST = 85, KEY_PUNCT_LAST = 95 };

}  // namespace

int ikb_key_scancode(int key) {
  if (key < 1 || key >= INPUT_KEY_COUNT) return 0;
  return key_sc[key];
}

int ikb_scancode_key(int scancode) {
  if (scancode < 1 || scancode >= IKB_MAP_SIZE) return 0;
  return sc_map.key[scancode];
}

int ikb_mouse_key(int button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return 45;
    case SDL_BUTTON_RIGHT: return 46;
    case SDL_BUTTON_MIDDLE: return 47;
    case SDL_BUTTON_X1: return 48;
    case SDL_BUTTON_X2: return 49;
    default: return 0;
  }
}

int input_key_char(int key) {
  if (key < KEY_PUNCT_FIRST || key > KEY_PUNCT_LAST) return 0;
  SDL_Keycode c = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(key_sc[key]), SDL_KMOD_NONE, false);
  if (c & SDLK_SCANCODE_MASK) return 0;
  return static_cast<int>(c);
}
