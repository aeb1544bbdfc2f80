// Held keys and buttons from the window's events: which key each scancode and button is, what
// focus loss clears, the hack and flight-recorder hotkeys, and the binding capture reading them.
#include "input/input.h"
#include "input/input_int.h"
#include "tests/input/kbd/kbd_world.h"

namespace {

using Kbd = KbdWorld;

// Key numbers run in groups that differ from SDL's scancode order: A is 1 and W is 23, then 0
// comes before 1 (27, 28), while SDL puts 0 after 9. F7 is 67 and F9 is 68, because F8 has no
// number of its own and is read through input_flight_key.
TEST_F(Kbd, ScancodesAndButtonsHoldTheirKeys) {
  focused_window();
  struct Case {
    SDL_Scancode sc;
    int key;
  } const cases[] = {
      {SDL_SCANCODE_A, 1},        {SDL_SCANCODE_W, 23},         {SDL_SCANCODE_0, 27},
      {SDL_SCANCODE_1, 28},       {SDL_SCANCODE_LSHIFT, 39},    {SDL_SCANCODE_RETURN, 50},
      {SDL_SCANCODE_F2, 62},      {SDL_SCANCODE_F7, 67},        {SDL_SCANCODE_F9, 68},
      {SDL_SCANCODE_F12, 69},     {SDL_SCANCODE_KP_0, 70},      {SDL_SCANCODE_KP_1, 71},
      {SDL_SCANCODE_KP_PERIOD, 84}, {SDL_SCANCODE_MINUS, 85},   {SDL_SCANCODE_GRAVE, 95},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    key(c.sc, true);
    EXPECT_EQ(ikb_down(c.key), 1);
    // Released before the next row, so a later row can't pass on a key left down by this one.
    key(c.sc, false);
    EXPECT_EQ(ikb_down(c.key), 0);
  }
  // Mouse buttons share the number range of the keys: 45..49 sit just below Return at 50, so
  // ikb_down reads both.
  struct Button {
    int button, key;
  } const buttons[] = {{SDL_BUTTON_LEFT, 45}, {SDL_BUTTON_RIGHT, 46}, {SDL_BUTTON_MIDDLE, 47},
                       {SDL_BUTTON_X1, 48},   {SDL_BUTTON_X2, 49}};
  for (const Button &b : buttons) {
    SCOPED_TRACE(b.button);
    click(b.button, true);
    EXPECT_EQ(ikb_down(b.key), 1);
    click(b.button, false);
    EXPECT_EQ(ikb_down(b.key), 0);
  }
  // Keys without a binding and other buttons hold nothing.
  key(SDL_SCANCODE_F1, true);
  key(SDL_SCANCODE_ESCAPE, true);
  key(SDL_SCANCODE_F8, true);
  // SDL names buttons 1 to 5, so 6 is the first one past X2. Nothing pressed here is released, so
  // all four are still down during the sweep below.
  click(6, true);
  // The sweep covers the numbers in use, 1..95, and one past each end, so a press that lands on a
  // wrong number shows up too.
  for (int k = 0; k <= 96; k++) EXPECT_EQ(ikb_down(k), 0) << k;
  EXPECT_EQ(ikb_down(-1), 0);
}

TEST_F(Kbd, FocusLossReleasesEveryKey) {
  focused_window();
  key(SDL_SCANCODE_W, true);
  key(SDL_SCANCODE_ESCAPE, true);
  key(SDL_SCANCODE_F8, true);
  click(SDL_BUTTON_LEFT, true);
  // Without this check the zeros after the focus loss would also pass if the presses had never
  // registered.
  ASSERT_TRUE(ikb_down(23) && ikb_down(45) && ikb_escape() && input_flight_key());
  send(SDL_EVENT_WINDOW_FOCUS_LOST);
  EXPECT_EQ(ikb_foreground(), 0);
  EXPECT_EQ(ikb_down(23), 0) << "w is released at once";
  EXPECT_EQ(ikb_down(45), 0);
  EXPECT_EQ(ikb_escape(), 0);
  EXPECT_EQ(input_flight_key(), 0);
  EXPECT_EQ(input_cursor_released(), 0) << "an Escape release ends with the focus";
  EXPECT_EQ(ikb_captured(), 0);
  // Back in the window the keys stay up until pressed again.
  send(SDL_EVENT_WINDOW_FOCUS_GAINED);
  // Lost focus could merely hide a key that is still held. Reading again with the focus back tells
  // a key that was cleared from one that was hidden.
  EXPECT_EQ(ikb_down(23), 0);
  EXPECT_EQ(ikb_captured(), 1);
}

// The hacks' hotkeys are F5, F6 and F7 (keys 65..67); F2..F4 (keys 62..64) are not hotkeys.
TEST_F(Kbd, HackKeysAreF5ToF7WithFocus) {
  input_sdl_window(win);
  struct Case {
    SDL_Scancode sc;
    bool focus;
    // The rows that want 0 cover a function key that is no hotkey, the wrong hotkey's key, a press
    // without focus, and a `which` just outside the three hotkeys (-1 and 3).
    int which, want;
  } const cases[] = {
      {SDL_SCANCODE_F5, true, HACK_KEY_TURBO, 1},  {SDL_SCANCODE_F6, true, HACK_KEY_FREEZE, 1},
      {SDL_SCANCODE_F7, true, HACK_KEY_STEP, 1},   {SDL_SCANCODE_F2, true, HACK_KEY_TURBO, 0},
      {SDL_SCANCODE_F3, true, HACK_KEY_FREEZE, 0}, {SDL_SCANCODE_F4, true, HACK_KEY_STEP, 0},
      {SDL_SCANCODE_F6, true, HACK_KEY_TURBO, 0},  {SDL_SCANCODE_F5, false, HACK_KEY_TURBO, 0},
      {SDL_SCANCODE_F5, true, -1, 0},              {SDL_SCANCODE_F7, true, 3, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "scancode " << c.sc << " which " << c.which);
    // Each row sets its own focus before pressing, so the rows don't depend on their order.
    send(c.focus ? SDL_EVENT_WINDOW_FOCUS_GAINED : SDL_EVENT_WINDOW_FOCUS_LOST);
    key(c.sc, true);
    EXPECT_EQ(input_hack_key(c.which), c.want);
    key(c.sc, false);
    EXPECT_EQ(input_hack_key(c.which), 0);
  }
}

TEST_F(Kbd, TheHackTestHookPressesTheRealKeys) {
  // Bit n of the mask presses the key of hotkey n. No window was handed over and no focus event
  // sent, so the hook itself has to make the program count as in the foreground.
  input_test_hack_keys(1u << HACK_KEY_FREEZE | 1u << HACK_KEY_STEP);
  EXPECT_EQ(ikb_foreground(), 1);
  EXPECT_EQ(ikb_down(65), 0);
  EXPECT_EQ(ikb_down(66), 1);
  EXPECT_EQ(ikb_down(67), 1);
  // The mask is the whole state, not a list of further presses: a clear bit releases its key.
  input_test_hack_keys(0);
  EXPECT_EQ(ikb_down(66) + ikb_down(67), 0);
}

TEST_F(Kbd, FlightKeyIsF8WithFocus) {
  input_sdl_window(win);
  // The press is remembered without focus and only its reading is held back: once the focus
  // arrives the key reads 1 with no second press.
  key(SDL_SCANCODE_F8, true);
  EXPECT_EQ(input_flight_key(), 0) << "no focus";
  send(SDL_EVENT_WINDOW_FOCUS_GAINED);
  EXPECT_EQ(input_flight_key(), 1);
  key(SDL_SCANCODE_F8, false);
  EXPECT_EQ(input_flight_key(), 0);
}

TEST_F(Kbd, BindingCaptureSeesAKeyPress) {
  focused_window();
  int id = 0;
  // A first argument of 1 starts a capture and 0 asks for its result, which comes with the key's
  // number in id: B is 2.
  input_capture(1, &id);
  key(SDL_SCANCODE_B, true);
  EXPECT_EQ(input_capture(0, &id), INPUT_CAPTURE_KEY);
  EXPECT_EQ(id, 2);
  key(SDL_SCANCODE_B, false);
  key(SDL_SCANCODE_ESCAPE, true);
  EXPECT_EQ(input_capture(0, &id), INPUT_CAPTURE_CANCEL);
  key(SDL_SCANCODE_ESCAPE, false);
  input_capture(1, &id);
}

// The default layout (no keyboard layout known) types the US characters.
TEST_F(Kbd, KeyCharsOfPunctuationKeys) {
  // Only the punctuation numbers from 85 to 95 give a character. A letter (1), a digit (27) and
  // the keypad period (84, just below the range) give 0, as do numbers that belong to no key: 0,
  // 96 and -5.
  struct Case {
    int key, want;
  } const cases[] = {{85, '-'}, {86, '='}, {95, '`'}, {94, '\\'}, {1, 0},
                     {27, 0},   {84, 0},   {0, 0},    {96, 0},    {-5, 0}};
  for (const Case &c : cases) EXPECT_EQ(input_key_char(c.key), c.want) << c.key;
}

}  // namespace
