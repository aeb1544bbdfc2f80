// The keyboard and mouse from the window thread's events to player 0's read, next to a pad.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include "input/input_kbd_int.h"
#include "tests/input/kbd/kbd_world.h"
#include "tests/input/players/players_world.h"

namespace {

constexpr uint64_t kA = 1ull << ACT_A, kY = 1ull << ACT_Y;  // space, mouse_l
constexpr uint64_t kX = 1ull << ACT_X;                       // a pad's west button

// The players' world with a focused window on SDL's dummy video driver: the test is the window
// thread, and the capture goes through the relative-mode fake.
class KbdFlow : public PlayersWorld, protected KbdEvents {
 protected:
  void SetUp() override {
    PlayersWorld::SetUp();
    ikb_test_reset();
    RelativeFake::calls.clear();
    RelativeFake::fail_next = 0;
    ikb_test_set_relative(RelativeFake::call);
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    // The hidden window never has SDL's own focus, which would hold the pads' input back.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    win = SDL_CreateWindow("flow", 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(win, nullptr) << SDL_GetError();
    input_sdl_window(win);
  }
  void TearDown() override {
    ikb_test_reset();
    if (win) SDL_DestroyWindow(win);
    PlayersWorld::TearDown();
    SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
    SDL_ResetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS);
  }

  SDL_Window *win = nullptr;
};

TEST_F(KbdFlow, KeysReachPlayerZeroAndFocusLossReleasesThemAtOnce) {
  send(SDL_EVENT_WINDOW_FOCUS_GAINED);
  key(SDL_SCANCODE_W, true);
  key(SDL_SCANCODE_SPACE, true);
  Read r = poll(0);
  EXPECT_EQ(r.ly, STICK_MAX) << "W is the left stick up";
  EXPECT_EQ(r.lx, 0);
  EXPECT_TRUE(r.b & kA) << "space is bound to A";
  EXPECT_EQ(input_last_device(), INPUT_DEVICE_KEYBOARD);

  // No key-up ever comes for keys held while the window loses the focus.
  send(SDL_EVENT_WINDOW_FOCUS_LOST);
  r = poll(0);
  EXPECT_EQ(r.b, 0u);
  EXPECT_EQ(r.ly, 0);
  EXPECT_EQ(ikb_captured(), 0) << "the mouse is let go with the focus";

  // Focus back: the keys stay up until pressed again.
  send(SDL_EVENT_WINDOW_FOCUS_GAINED);
  EXPECT_EQ(poll(0).b, 0u);
  key(SDL_SCANCODE_SPACE, true);
  EXPECT_TRUE(poll(0).b & kA);
}

TEST_F(KbdFlow, TheClickThatCapturesTheMouseIsIgnoredUntilReleased) {
  send(SDL_EVENT_WINDOW_FOCUS_GAINED);
  ASSERT_EQ(ikb_captured(), 1);
  poll(0);
  key(SDL_SCANCODE_ESCAPE, true);
  key(SDL_SCANCODE_ESCAPE, false);
  ASSERT_EQ(ikb_captured(), 0) << "Escape lets the mouse go";
  poll(0);

  click(SDL_BUTTON_LEFT, true);
  ASSERT_EQ(ikb_captured(), 1) << "a click captures again";
  EXPECT_EQ(poll(0).b & kY, 0u) << "the capturing click stays with the window";
  EXPECT_EQ(poll(0).b & kY, 0u) << "however long it is held";
  click(SDL_BUTTON_LEFT, false);
  EXPECT_EQ(poll(0).b & kY, 0u);
  click(SDL_BUTTON_LEFT, true);
  EXPECT_TRUE(poll(0).b & kY) << "the next click is the game's";
  click(SDL_BUTTON_LEFT, false);
  EXPECT_EQ(poll(0).b & kY, 0u);
}

TEST_F(KbdFlow, MouseMotionBecomesTheRightStickAtTheNextFrame) {
  send(SDL_EVENT_WINDOW_FOCUS_GAINED);
  ASSERT_EQ(ikb_captured(), 1);
  frames = 10;
  EXPECT_EQ(poll(0).rx, 0);
  motion(40, 0);
  Read same = poll(0);
  EXPECT_EQ(same.rx, 0) << "the stick changes only with a new frame";
  frames = 11;
  Read next = poll(0);
  EXPECT_GT(next.rx, 0) << "motion to the right is the right stick to the right";
  EXPECT_LE(next.rx, STICK_MAX);
  EXPECT_EQ(next.ry, 0);
  EXPECT_EQ(poll(0).rx, next.rx) << "the stick holds for the rest of the frame";
  frames = 12;
  EXPECT_EQ(poll(0).rx, 0) << "a frame without motion rests the stick";

  // Motion while the mouse is free never reaches the game.
  key(SDL_SCANCODE_ESCAPE, true);
  key(SDL_SCANCODE_ESCAPE, false);
  ASSERT_EQ(ikb_captured(), 0);
  motion(40, 0);
  frames = 13;
  EXPECT_EQ(poll(0).rx, 0);
}

TEST_F(KbdFlow, TheLastDeviceFollowsWhatWasUsed) {
  VPad *pad = plug();
  rescan();
  send(SDL_EVENT_WINDOW_FOCUS_GAINED);
  pad->button(SDL_GAMEPAD_BUTTON_WEST, true);
  EXPECT_TRUE(poll(0).b & kX);
  EXPECT_EQ(input_last_device(), INPUT_DEVICE_PAD);
  pad->button(SDL_GAMEPAD_BUTTON_WEST, false);

  key(SDL_SCANCODE_W, true);
  Read r = poll(0);
  EXPECT_EQ(r.ly, STICK_MAX);
  EXPECT_EQ(input_last_device(), INPUT_DEVICE_KEYBOARD);
  key(SDL_SCANCODE_W, false);
  poll(0);
  EXPECT_EQ(input_last_device(), INPUT_DEVICE_KEYBOARD) << "nothing used: it stays";

  pad->button(SDL_GAMEPAD_BUTTON_WEST, true);
  EXPECT_TRUE(poll(0).b & kX);
  EXPECT_EQ(input_last_device(), INPUT_DEVICE_PAD) << "a pad press moves it back";
}

}  // namespace
