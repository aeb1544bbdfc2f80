// The software keyboard and the menu close the game's controls; after they end the game reads
// nothing until every button, stick directions included, was released once.
#include "core/base/cfg.h"
#include "tests/input/players/players_world.h"

namespace {

using Gates = PlayersWorld;

bool all_zero(const Read &r) { return (r.b | (uint64_t)(r.lx | r.ly | r.rx | r.ry)) == 0; }

struct GateCase {
  const char *what;
  void (*close)(void);
  void (*open)(void);
};

const GateCase kGates[] = {
    {"menu", [] { input_menu(1); }, [] { input_menu(0); }},
    {"software keyboard", [] { input_block(1); }, [] { input_block(0); }},
};

TEST_F(Gates, ZerosUntilEverythingIsReleased) {
  VPad *p0 = plug();
  VPad *p1 = plug();
  for (const GateCase &g : kGates) {
    SCOPED_TRACE(g.what);
    p0->rest();
    p1->rest();
    p0->button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    p1->button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    g.close();
    EXPECT_TRUE(all_zero(poll(0)));
    EXPECT_TRUE(all_zero(poll(1)));
    EXPECT_EQ(input_cursor_allowed(), 0);
    EXPECT_EQ(poll_ui().b, 1ull << ACT_A) << "the self tests' read passes the gates";

    g.open();  // while A is held
    EXPECT_EQ(input_cursor_allowed(), 1);
    EXPECT_TRUE(all_zero(poll(0)));
    p0->button(SDL_GAMEPAD_BUTTON_SOUTH, false);
    p0->axis(SDL_GAMEPAD_AXIS_LEFTX, 32767);  // a stick held past 16384
    EXPECT_TRUE(all_zero(poll(0)));
    EXPECT_TRUE(all_zero(poll(1))) << "other players wait for player 0";
    p0->axis(SDL_GAMEPAD_AXIS_LEFTX, 10000);  // off centre, but no direction
    Read r = poll(0);
    EXPECT_EQ(r.b, 0u);
    EXPECT_GT(r.lx, 0) << "the gate opened at the read with no button held";
    EXPECT_EQ(poll(1).b, 1ull << ACT_A);
    p0->button(SDL_GAMEPAD_BUTTON_SOUTH, true);
    EXPECT_EQ(poll(0).b, 1ull << ACT_A);
  }
}

// The menu chord and the touchpad ask for the menu, the stick clicks for the overlay, each once
// per press and after the input lock is released.
TEST_F(Gates, ChordsAndTheTouchpadCallTheMenuOncePerPress) {
  VPad *p = plug();
  p->button(SDL_GAMEPAD_BUTTON_START, true);
  p->button(SDL_GAMEPAD_BUTTON_BACK, true);
  EXPECT_EQ(poll(0).b, 0u) << "the chord is kept from the game";
  poll(0);
  EXPECT_EQ(toggles.load(), 1);
  p->rest();
  poll(0);
  p->button(SDL_GAMEPAD_BUTTON_TOUCHPAD, true);
  poll(0);
  poll(0);
  EXPECT_EQ(toggles.load(), 2);
  p->rest();
  p->button(SDL_GAMEPAD_BUTTON_LEFT_STICK, true);
  p->button(SDL_GAMEPAD_BUTTON_RIGHT_STICK, true);
  poll(0);
  poll(0);
  EXPECT_EQ(perf_cycles.load(), 1);
  EXPECT_EQ(toggles_with_lock_held.load(), 0);
}

// While the menu is open the game reads nothing.
TEST_F(Gates, AnOpenMenuReadsZero) {
  VPad *p = plug();
  p->button(SDL_GAMEPAD_BUTTON_SOUTH, true);
  p->axis(SDL_GAMEPAD_AXIS_LEFTX, 32767);
  menu_open = 1;
  EXPECT_TRUE(all_zero(poll(0)));
  menu_open = 0;
  EXPECT_EQ(poll(0).b, 1ull << ACT_A | 1ull << ACT_LSTICK_RIGHT);
}

struct CursorCase {
  const char *sens;  // KZV_MOUSE_SENS
  const char *mode;  // KZV_INPUT
  int block, menu;   // -1: left alone, else input_block / input_menu
  int allowed;
};

// The mouse may be captured with a sensitivity above 0, input on, and neither the software
// keyboard nor the menu up; a closed gate still waiting for a release does not hold it back.
TEST_F(Gates, WhenTheCursorMayBeCaptured) {
  const CursorCase cases[] = {
      {"1", "", -1, -1, 1},  {"0", "", -1, -1, 0},     {"-2", "", -1, -1, 0},
      {"0.5", "", -1, -1, 1}, {"1", "none", -1, -1, 0}, {"1", "", 1, -1, 0},
      {"1", "", -1, 1, 0},   {"1", "", 0, -1, 1},       {"1", "", -1, 0, 1},
  };
  for (const CursorCase &c : cases) {
    cfg_set("KZV_MOUSE_SENS", c.sens);
    cfg_set("KZV_INPUT", c.mode);
    if (c.block >= 0) input_block(c.block);
    if (c.menu >= 0) input_menu(c.menu);
    EXPECT_EQ(input_cursor_allowed(), c.allowed)
        << c.sens << " '" << c.mode << "' " << c.block << " " << c.menu;
    input_players_test_reset();
  }
}

TEST_F(Gates, TheKeyboardSettingIsReadAgainWhenChanged) {
  EXPECT_EQ(input_keyboard_enabled(), 1);
  cfg_set("KZV_KEYBOARD", "0");
  EXPECT_EQ(input_keyboard_enabled(), 0);
  cfg_set("KZV_KEYBOARD", "1");
  EXPECT_EQ(input_keyboard_enabled(), 1);
}

}  // namespace
