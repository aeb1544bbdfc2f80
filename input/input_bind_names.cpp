// Names of actions, keys and pad buttons as the binding settings spell them.
#include <strings.h>

#include "input/input_bind.h"

namespace {

// Translates between codes and the spellings used in binding settings. The position of a name in
// its table is its code, so the tables must keep the order of the enums they mirror. Lookups by
// name go through find, which ignores case; lookups by code return null when out of range.
const char *const action_names[INPUT_ACTION_COUNT] = {
    "A",           "B",           "X",            "Y",           "LCLICK",      "RCLICK",
    "L",           "R",           "ZL",           "ZR",          "PLUS",        "MINUS",
    "LEFT",        "UP",          "RIGHT",        "DOWN",        "LSTICK_LEFT", "LSTICK_UP",
    "LSTICK_RIGHT", "LSTICK_DOWN", "RSTICK_LEFT", "RSTICK_UP",   "RSTICK_RIGHT", "RSTICK_DOWN",
};

// Slot 0 is the code for no key. The list must fill INPUT_KEY_COUNT entries, since a missing one
// would leave a null that find hands to strcasecmp.
const char *const key_names[INPUT_KEY_COUNT] = {
    nullptr,
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
    "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "space", "tab", "lshift", "lctrl", "up", "down", "left", "right",
    "mouse_l", "mouse_r", "mouse_m", "mouse_x1", "mouse_x2",
    "enter", "backspace", "rshift", "rctrl", "lalt", "capslock", "insert", "delete", "home",
    "end", "pageup", "pagedown", "f2", "f3", "f4", "f5", "f6", "f7", "f9", "f12",
    "num0", "num1", "num2", "num3", "num4", "num5", "num6", "num7", "num8", "num9",
    "num_add", "num_sub", "num_mul", "num_div", "num_decimal",
    "minus", "equals", "lbracket", "rbracket", "semicolon", "apostrophe", "comma", "period",
    "slash", "backslash", "grave",
};

// Same order as the columns of default_pads in the binding table.
const char *const pad_names[PAD_COUNT] = {
    nullptr,  "south", "east", "west",      "north",   "lstick",     "rstick",    "l", "r",
    "start",  "back",  "dpad_left", "dpad_up", "dpad_right", "dpad_down", "zl",  "zr",
};

// first lets the key and pad lookups step over their null slot 0.
int find(const char *const *names, int first, int count, const char *name) {
  if (!name) return -1;
  for (int i = first; i < count; i++)
    if (strcasecmp(names[i], name) == 0) return i;
  return -1;
}

}  // namespace

const char *input_action_name(int action) {
  return action >= 0 && action < INPUT_ACTION_COUNT ? action_names[action] : nullptr;
}

const char *input_key_name(int key) {
  return key >= 1 && key < INPUT_KEY_COUNT ? key_names[key] : nullptr;
}

const char *input_pad_name(int pad) { return pad >= 1 && pad < PAD_COUNT ? pad_names[pad] : nullptr; }

// Unknown names give -1 here, because 0 is a real action, "A". Keys and pads can use 0 for
// unknown.
int input_action_find(const char *name) { return find(action_names, 0, INPUT_ACTION_COUNT, name); }

int input_key_find(const char *name) {
  int k = find(key_names, 1, INPUT_KEY_COUNT, name);
  return k < 0 ? 0 : k;
}

int input_pad_find(const char *name) {
  int p = find(pad_names, 1, PAD_COUNT, name);
  return p < 0 ? 0 : p;
}
