// Keyboard, mouse and cursor: the shared state of the window thread and its readers, the key
// table and the test hooks.
#pragma once

#include <atomic>
#include <cstdint>

#include "input/input_bind.h"
#include "input/input_kbd.h"

// Bits of IkbState::cur_rel.
enum : int {
  CUR_REL = 1,  // Escape released the mouse
  CUR_ESC = 2,  // the release ends when a menu closes
};

enum : int { IKB_MAP_SIZE = 512 };

// One instance. The window thread writes the event state; other threads only read it, except
// for the counts they take, cur_pending and cur_rel (exchange or compare-and-swap).
struct IkbState {
  std::atomic<SDL_Window *> win{nullptr};
  std::atomic<uint32_t> wake_event{0};  // 0 until a window is known
  std::atomic<int> focused{0};
  std::atomic<uint8_t> key_held[INPUT_KEY_COUNT] = {};  // by key number
  std::atomic<int> esc_held{0}, f8_held{0};
  std::atomic<int> captured{0};
  std::atomic<int> cur_pending{0};
  std::atomic<int> cur_suspend{0};
  std::atomic<int> cur_rel{0};
  std::atomic<int32_t> mouse_dx{0}, mouse_dy{0};
  // Window thread only.
  float rem_x = 0, rem_y = 0;
};

extern IkbState ikb;

// The SDL scancode of key 1..95, 0 for the mouse keys and other numbers.
int ikb_key_scancode(int key);
// The key of an SDL scancode (0..511), 0 when none.
int ikb_scancode_key(int scancode);
// The key of an SDL mouse button, 0 for buttons that are not bound.
int ikb_mouse_key(int button);

// The capture step (window thread only).
void ikb_cursor_apply(void);

// Test hooks.
// Replaces the call that switches relative mouse mode (null: SDL's).
void ikb_test_set_relative(bool (*fn)(SDL_Window *w, bool on));
// Back to the state before any window: nothing held, no focus, nothing captured.
void ikb_test_reset(void);
