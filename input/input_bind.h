// Actions and bindings: which keys, mouse buttons and pad buttons raise which of the console
// controller's 24 actions, the per-action binding settings, the editors of the menu's bindings
// page and the two button chords.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/plat_thread.h"

// Actions: the bit numbers of a read. 0..15 are buttons, 16..23 stick directions.
enum : int {
  ACT_A = 0, ACT_B, ACT_X, ACT_Y, ACT_LCLICK, ACT_RCLICK, ACT_L, ACT_R, ACT_ZL, ACT_ZR,
  ACT_PLUS, ACT_MINUS, ACT_LEFT, ACT_UP, ACT_RIGHT, ACT_DOWN,
  ACT_LSTICK_LEFT, ACT_LSTICK_UP, ACT_LSTICK_RIGHT, ACT_LSTICK_DOWN,
  ACT_RSTICK_LEFT, ACT_RSTICK_UP, ACT_RSTICK_RIGHT, ACT_RSTICK_DOWN,
  INPUT_ACTION_COUNT = 24,
  INPUT_BUTTON_ACTIONS = 16,  // actions below this take pad buttons too
};

// Keys 1..95 (0 = none); 45..49 are the mouse buttons. A key array `down` has 96 entries.
enum : int { INPUT_KEY_COUNT = 96, INPUT_KEY_MOUSE_FIRST = 45, INPUT_KEY_MOUSE_LAST = 49 };

// Physical pad buttons: positions, not labels. A pad array has PAD_COUNT entries.
enum : int {
  PAD_NONE = 0, PAD_SOUTH, PAD_EAST, PAD_WEST, PAD_NORTH, PAD_LSTICK, PAD_RSTICK, PAD_L, PAD_R,
  PAD_START, PAD_BACK, PAD_DPAD_LEFT, PAD_DPAD_UP, PAD_DPAD_RIGHT, PAD_DPAD_DOWN, PAD_ZL, PAD_ZR,
  PAD_COUNT = 17,
};

// Face-button layouts: A on the east button (0) or on the south button (1).
enum : int { PAD_LAYOUT_VELTRIX = 0, PAD_LAYOUT_XBOX = 1, PAD_LAYOUT_COUNT = 2 };

enum : int { INPUT_BINDING_MAX = 96, INPUT_PAD_BINDING_MAX = 48 };
// The characters of a binding setting value that are read. Whatever input_map_line writes fits:
// an action holding all 96 key and 48 pad entries under the longest names ("key:num_decimal",
// "pad:dpad_right") with ", " between them writes 2398.
enum : int { INPUT_BIND_VALUE_MAX = 4095 };

struct Binding {
  uint8_t key;     // 1..95
  uint8_t action;  // 0..23
};

struct PadBinding {
  uint8_t pad;     // 1..16
  uint8_t action;  // 0..15
};

// The binding table; plain data, copied by value. A key or pad button may raise several
// actions and an action may have several entries.
struct InputMap {
  Binding keys[INPUT_BINDING_MAX];
  int nkeys;
  PadBinding pads[PAD_LAYOUT_COUNT][INPUT_PAD_BINDING_MAX];
  int npads[PAD_LAYOUT_COUNT];
};

enum : int {
  INPUT_CAPTURE_NONE = 0,
  INPUT_CAPTURE_KEY = 1,
  INPUT_CAPTURE_PAD = 2,
  INPUT_CAPTURE_CANCEL = 3,
};

// The input lock: guards the live table and the pad calls.
extern PlatMutex input_lock;
// The live table, initialised with the defaults.
extern InputMap input_map GUARDED_BY(input_lock);

// Names: actions 0..23, keys 1..95, pad codes 1..16; null outside.
const char *input_action_name(int action);
const char *input_key_name(int key);
const char *input_pad_name(int pad);
// Lookups without case; -1 (action) or 0 (key, pad) when unknown.
int input_action_find(const char *name);
int input_key_find(const char *name);
int input_pad_find(const char *name);

// The built-in defaults.
const InputMap *input_map_defaults(void);
void input_map_reset(void) EXCLUDES(input_lock);
void input_map_reset_locked(void) REQUIRES(input_lock);
// Defaults, then every non-empty KZV_BIND_<ACTION>.
void input_map_configure(void) REQUIRES(input_lock);
// Re-applies the binding settings when one of them changed since the last call.
void binds_refresh(void) REQUIRES(input_lock);

// Parses one setting value of an action (by name) into `m`; 1 when applied, 0 when not.
int input_map_bind_into(InputMap *m, const char *button, const char *list);
// The same into the live table.
int input_map_bind(const char *button, const char *list) EXCLUDES(input_lock);

int input_map_keys_of(const InputMap *m, int action, uint8_t *out, int max);
int input_map_pads_of(const InputMap *m, int action, int layout, uint8_t *out, int max);
// Sets (key != 0) or clears (key 0) the key at position `slot` of an action; a key taken from
// another action: that action, else -1.
int input_map_set_key(InputMap *m, int action, int slot, int key);
// Sets (pad != 0) or clears the one pad button of an action in a layout; the action that lost
// the button, else -1.
int input_map_set_pad(InputMap *m, int action, int layout, int pad);
// Writes the setting value of an action (empty when its bindings are the defaults); `out` is
// always terminated. Returns the length written.
size_t input_map_line(const InputMap *m, int action, char *out, size_t n);
// Copies the live table after applying changed settings.
void input_map_snapshot(InputMap *m) EXCLUDES(input_lock);

// "veltrix" 0, "xbox" 1 (any case); else by the pad's labels.
int input_pad_layout_pick(const char *setting, int east_labelled_a);

// Action bits of held pad buttons (PAD_COUNT entries) or keys (96 entries) in the live table.
uint64_t input_map_pad_buttons(const uint8_t *down, int layout) REQUIRES(input_lock);
uint64_t input_map_buttons(const uint8_t *down) REQUIRES(input_lock);
// One stick (0 left, 1 right) from the keys of its four directions: out[0] x, out[1] y (up +).
void input_map_stick(const uint8_t *down, int stick, int32_t *out) REQUIRES(input_lock);
// The same over any table.
uint64_t input_map_pad_buttons_of(const InputMap *m, const uint8_t *down, int layout);
uint64_t input_map_buttons_of(const InputMap *m, const uint8_t *down);
void input_map_stick_of(const InputMap *m, const uint8_t *down, int stick, int32_t *out);
// A right stick from mouse motion: 3000 counts per second at sensitivity 1 is a full stick.
void input_mouse_stick(int32_t dx, int32_t dy, double dt_s, float sens, int32_t *out);

// PLUS with MINUS toggles the menu (1 on the press edge); while the menu is open the buttons
// and the four sticks read zero.
int input_menu_gate(int *held, int menu_open, uint64_t *buttons, int32_t *sticks);
// Both stick clicks step the performance overlay (1 on the press edge).
int input_overlay_gate(int *held, uint64_t *buttons);

// The next key or pad button pressed, for the bindings page; reset only records the state.
int input_capture(int reset, int *id) EXCLUDES(input_lock);

// What the bindings need from the players' and keyboard code.
// Starts input when it has not started; the state: 1 pads on, 2 keyboard only, -1 disabled.
int input_start_locked(void) REQUIRES(input_lock);
// The main pad's physical buttons (PAD_COUNT entries) after a scan when due; 0 without a pad.
int input_main_pad_physical(uint8_t *pd) REQUIRES(input_lock);
