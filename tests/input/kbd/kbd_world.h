// A window on SDL's dummy video driver handed to the keyboard code, with the relative-mode call
// replaced by a fake that records each call and answers as told; the test stands in for the
// window thread and feeds it synthetic events.
#pragma once

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <functional>
#include <string>
#include <vector>

#include "input/input_kbd_int.h"
#include "tests/support/logged.h"

struct RelativeFake {
  static inline std::vector<bool> calls;  // the mode asked for by each call
  static inline int fail_next = 0;        // calls still to fail
  static bool call(SDL_Window *, bool on) {
    calls.push_back(on);
    if (fail_next > 0) {
      fail_next--;
      SDL_SetError("refused by the test");
      return false;
    }
    return true;
  }
};

// Synthetic events as the window thread hands them over.
struct KbdEvents {
  static void send(SDL_EventType type) {
    SDL_Event e = {};
    e.type = type;
    input_sdl_event(&e);
  }
  static void key(SDL_Scancode sc, bool down, bool repeat = false) {
    SDL_Event e = {};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.scancode = sc;
    e.key.down = down;
    e.key.repeat = repeat;
    input_sdl_event(&e);
  }
  static void click(int button, bool down) {
    SDL_Event e = {};
    e.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
    e.button.button = static_cast<Uint8>(button);
    e.button.down = down;
    input_sdl_event(&e);
  }
  static void motion(float dx, float dy) {
    SDL_Event e = {};
    e.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    input_sdl_event(&e);
  }
};

class KbdWorld : public testing::Test, protected KbdEvents {
 protected:
  void SetUp() override {
    ikb_test_reset();
    RelativeFake::calls.clear();
    RelativeFake::fail_next = 0;
    ikb_test_set_relative(RelativeFake::call);
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    win = SDL_CreateWindow("kbd", 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(win, nullptr) << SDL_GetError();
  }
  void TearDown() override {
    ikb_test_reset();
    if (win) SDL_DestroyWindow(win);
    SDL_Quit();
    SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
  }

  // Hands the window over and gives it the focus: the mouse is captured.
  void focused_window() {
    input_sdl_window(win);
    send(SDL_EVENT_WINDOW_FOCUS_GAINED);
    ASSERT_EQ(ikb_captured(), 1);
  }

  // What was logged while fn ran.
  static std::string logged(const std::function<void()> &fn) { return test_logged(fn); }

  SDL_Window *win = nullptr;
};
