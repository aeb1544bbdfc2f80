// Players: the console's per-player controller state, made from the PC's gamepads, keyboard and
// mouse. Player 0 merges the first gamepad with the keyboard and mouse; players 1..7 each read
// one further gamepad.
#pragma once

#include <cstdint>

#include "input/input_bind.h"

struct SDL_Gamepad;

enum : int {
  INPUT_MAX_PLAYERS = 8,
  STICK_MAX = 32767,
  STICK_DIR = 16384,   // a stick axis beyond it sets a direction bit
  TRIGGER_ON = 16384,  // an analogue trigger above it counts as pressed
  RESCAN_MS = 1000,
};

enum : int { INPUT_DEVICE_KEYBOARD = 1, INPUT_DEVICE_PAD = 2 };

// Player 0's merged read with the software-keyboard and menu gates applied.
void input_poll(uint64_t *buttons, int32_t *lx, int32_t *ly, int32_t *rx, int32_t *ry)
    EXCLUDES(input_lock);
// The same merge without the gates.
void input_poll_ui(uint64_t *buttons, int32_t *lx, int32_t *ly, int32_t *rx, int32_t *ry)
    EXCLUDES(input_lock);
// Player <= 0 is input_poll; players 1..7 read their own gamepad.
void input_poll_player(int player, uint64_t *buttons, int32_t *lx, int32_t *ly, int32_t *rx,
                       int32_t *ry) EXCLUDES(input_lock);
// Bit 0 always; bit p while player p has a connected gamepad.
uint32_t input_player_mask(void) EXCLUDES(input_lock);
// The main pad alone, for the menu's navigation: 1 when a pad was read, else 0 with zeros.
int input_pad_read(uint64_t *buttons, int32_t *lx, int32_t *ly) EXCLUDES(input_lock);
// The software keyboard (block) and the in-game menu close the game's controls while on/open;
// after they end the game reads nothing until every button was released once.
void input_block(int on);
void input_menu(int open);
// 1 when the mouse may be captured now.
int input_cursor_allowed(void);
// INPUT_DEVICE_KEYBOARD or INPUT_DEVICE_PAD.
int input_last_device(void);
// The layout last applied to the main pad (PAD_LAYOUT_*), -1 without one.
int input_pad_layout(void);
// SDL's label of the main pad's south, east, west or north button (1..4), else 0.
int input_pad_label(int pad_id);
int input_keyboard_enabled(void);
// Drives a player's motors; 1 when SDL accepted the rumble.
int input_rumble(int player, uint16_t low, uint16_t high, uint32_t ms) EXCLUDES(input_lock);
int input_rumble_triggers_enabled(void);
// A motor level from an amplitude: 65535 * strength * min(a, 1)^curve, rounded and capped; 0 when
// a or strength is not positive.
uint16_t rumble_motor(float a, float curve, float strength);

// For the motion thread: the gamepad of a slot (0 the main pad, 1..7 the extra pads), or null.
SDL_Gamepad *input_slot_pad(int slot) REQUIRES(input_lock);
