// Internals of the players shared by their files, and the players' test hooks.
#pragma once

#include <atomic>
#include <cstdint>

#include "input/input_bind.h"
#include "input/input_log.h"
#include "input/input_players.h"

struct SDL_Gamepad;

// What the pad scan keeps of one open gamepad.
struct PlayerPad {
  SDL_Gamepad *pad = nullptr;
  int rumble = 0;  // SDL reports rumble
  int east_a = 0;  // the east button is labelled A
};

// The module's state. Everything not atomic is guarded by input_lock.
struct Players {
  int state = 0;  // 0 not started, 1 pads on, 2 keyboard only, -1 disabled
  PlayerPad main;  // player 0
  PlayerPad extra[INPUT_MAX_PLAYERS];  // player p at index p; index 0 stays empty
  uint64_t next_scan_ms = 0;
  int pad_layout = -1;  // -1: choose again
  uint32_t pad_layout_seen = 0;
  int touch_held = 0, combo_held = 0, overlay_held = 0;
};
extern Players players GUARDED_BY(input_lock);

// Read without the lock.
extern std::atomic<int> players_pad_labels[4];
extern std::atomic<int> players_layout_shown;
extern std::atomic<int> players_last_device;
extern std::atomic<int> players_block, players_menu;

// Starts input when it has not started.
void players_start(void) REQUIRES(input_lock);
// Scans the pad list when the scan is due (at most once a second).
void players_scan_due(void) REQUIRES(input_lock);
void players_scan(void) REQUIRES(input_lock);
// 1 while the pad is open and connected.
int players_connected(SDL_Gamepad *pad) REQUIRES(input_lock);
// Physical buttons of a pad (PAD_COUNT entries).
void gamepad_physical(SDL_Gamepad *pad, uint8_t *pd) REQUIRES(input_lock);
// A pad's action bits in a layout and its two shaped sticks (lx, ly, rx, ry).
uint64_t players_pad_state(SDL_Gamepad *pad, int layout, int32_t *sticks) REQUIRES(input_lock);
// The main pad's read added to buttons and sticks; 1 when a pad was read.
int players_pad_read(uint64_t *buttons, int32_t *sticks) REQUIRES(input_lock);
// A radial dead zone rescaled to full travel; out[0] x, out[1] y upward.
void players_stick(int x, int y, int32_t *out);
// The direction bits 16..23 of the four sticks.
uint64_t stick_bits(const int32_t *sticks);

// Settings, cached with the settings version at which they were read.
int players_keyboard_on(void);
float players_mouse_sens(void);    // 0..10
float players_deadzone(void);      // 0..0.4
int players_rumble_triggers(void);  // refreshed when the settings version changed
void players_settings_forget(void);

// The keyboard-and-mouse step of player 0's merge, over given inputs.
struct PlayersKbdState {
  int was_captured = 0;
  uint8_t mouse_ignore[INPUT_KEY_COUNT] = {};
  int32_t held[2] = {};          // the mouse stick last computed
  uint64_t frame = ~0ull;        // the frame it belongs to; all ones: none
  uint64_t t0 = 0;               // ns when it was computed
  int64_t gathered[2] = {};      // mouse motion not yet turned into a stick
};
struct PlayersKbdInput {
  const uint8_t *keys;  // INPUT_KEY_COUNT entries: held keys and mouse buttons as read
  int captured;         // the mouse is captured
  int32_t mouse_dx, mouse_dy;  // motion since the previous step
  uint64_t frame;       // the graphics frame counter
  uint64_t now_ns;
};
void players_kbd_reset(PlayersKbdState *s);
// Forgets the merge's own keyboard-and-mouse state.
void players_kbd_forget(void) REQUIRES(input_lock);
// Adds the key bits to buttons and lets the key and mouse sticks replace the pad's (lx, ly, rx,
// ry) where strictly longer; 1 when the keyboard was used.
int players_kbd_step(PlayersKbdState *s, const PlayersKbdInput *in, uint64_t *buttons,
                     int32_t *sticks) REQUIRES(input_lock);
// The same from the window's state (nothing without focus).
int players_kbd_merge(uint64_t *buttons, int32_t *sticks) REQUIRES(input_lock);

// One log line (rt_log, and the test sink).
void players_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Test hooks.
// Every log line of the players also goes to `fn` while one is set; null removes it.
typedef InputLogSink InputPlayersLogSink;
void input_players_test_log(InputPlayersLogSink fn, void *ctx);
// Closes the pads, quits what start brought up in SDL, forgets the state and the caches: the
// next read starts input again.
void input_players_test_reset(void) EXCLUDES(input_lock);
// Makes the next read scan the pad list.
void input_players_test_scan_now(void) EXCLUDES(input_lock);
// Makes SDL's gamepad start or the attaching of a virtual gamepad fail; 0 stops that.
enum : int { PLAYERS_REFUSE_INIT = 1, PLAYERS_REFUSE_ATTACH = 2 };
void input_players_test_refuse(int what);
// The state (0, 1, 2, -1).
int input_players_test_state(void) EXCLUDES(input_lock);
