// --probe-cfg, the input half: the rumble curve, the default keyboard, stick and mouse mapping,
// the pad layouts with bind lines on the live table, and the editors of the bindings page on a
// copy of the defaults. None of it needs a device: held keys and pad buttons are plain arrays.
#include <cstring>
#include <initializer_list>

#include "input/input_bind.h"
#include "input/input_players.h"
#include "probes/cfg_probe_int.h"

namespace {

// Forwards to the counter shared with the settings half, so failures from both halves end up in
// one tally.
void check(bool ok, const char *words) { probe_cfg_check(ok, words); }

// The one being shifted is 64 bits wide, so actions numbered 32 to 63 still get a bit of their
// own.
uint64_t bit(int action) { return 1ull << action; }

// Callers index the held-key array with the result, so a name passed here has to be one that
// input_key_find knows.
int key(const char *name) { return input_key_find(name); }

// The action bits the live table gives for these keys held (by their setting names).
uint64_t keys_give(std::initializer_list<const char *> names) {
  uint8_t down[INPUT_KEY_COUNT] = {};
  for (const char *n : names) down[key(n)] = 1;
  // The lock guards the live table against a concurrent rebind and is held just for the lookup.
  // The key array is local and needs no lock.
  plat_mutex_lock(&input_lock);
  uint64_t bits = input_map_buttons(down);
  plat_mutex_unlock(&input_lock);
  return bits;
}

// One stick (0 left, 1 right) from these keys held: x, y.
struct Stick {
  int32_t x, y;
};

Stick stick_of(std::initializer_list<const char *> names, int stick) {
  uint8_t down[INPUT_KEY_COUNT] = {};
  for (const char *n : names) down[key(n)] = 1;
  int32_t out[2];
  plat_mutex_lock(&input_lock);
  input_map_stick(down, stick, out);
  plat_mutex_unlock(&input_lock);
  return {out[0], out[1]};
}

bool stick_is(Stick s, int32_t x, int32_t y) { return s.x == x && s.y == y; }

// The action bits the live table gives for these physical pad buttons held in a layout.
uint64_t pads_give(std::initializer_list<int> pads, int layout) {
  uint8_t down[PAD_COUNT] = {};
  for (int p : pads) down[p] = 1;
  plat_mutex_lock(&input_lock);
  uint64_t bits = input_map_pad_buttons(down, layout);
  plat_mutex_unlock(&input_lock);
  return bits;
}

Stick mouse(int32_t dx, int32_t dy, double dt, float sens) {
  // Starting at -1 makes a call that writes nothing fail the checks that expect an exact 0.
  int32_t out[2] = {-1, -1};
  input_mouse_stick(dx, dy, dt, sens, out);
  return {out[0], out[1]};
}

void rumble(void) {
  // The arguments are amplitude, curve and strength. The first call has amplitude 0, the second
  // strength 0.
  check(rumble_motor(0.0f, 0.6f, 1.3f) == 0 && rumble_motor(0.5f, 0.6f, 0.0f) == 0,
        "rumble: zero amplitude or strength is silent");
  // One input goes over full scale through strength, the other through amplitude. Both must clamp,
  // because a 16-bit result could otherwise wrap to a weak value.
  check(rumble_motor(1.0f, 0.6f, 3.0f) == 65535 && rumble_motor(5.0f, 1.0f, 1.0f) == 65535,
        "rumble: saturates at 65535");
  uint16_t linear = rumble_motor(0.25f, 1.0f, 1.0f);
  // A quarter of 65535 is 16383.75. The window leaves roughly 400 on each side, so the check does
  // not depend on how the result is rounded.
  check(linear >= 16001 && linear <= 16799, "rumble: curve 1, strength 100% is linear");
  check(rumble_motor(0.1f, 1.0f, 1.3f) < rumble_motor(0.1f, 0.6f, 1.3f), "rumble: curve lifts weak values");
  // The strict comparison also needs the weaker result to stay below saturation, which is why the
  // amplitude is small.
  check(rumble_motor(0.3f, 0.6f, 1.0f) < rumble_motor(0.3f, 0.6f, 1.3f), "rumble: strength scales");
}

void keys_sticks_mouse(void) {
  // Starts from the default mapping, so bindings loaded or changed earlier cannot affect the
  // results.
  input_map_reset();
  check(keys_give({}) == 0, "keys: nothing held, no buttons");
  check(keys_give({"mouse_l"}) == bit(ACT_Y), "keys: left mouse button is Y");
  // Three held keys give two bits, since two of them share ZL. Comparing the whole mask also
  // proves that no other action fires.
  check(keys_give({"mouse_l", "mouse_r", "z"}) == (bit(ACT_Y) | bit(ACT_ZL)),
        "keys: right mouse button and Z both press ZL");
  check(keys_give({"x", "tab", "m", "lctrl", "3"}) ==
            (bit(ACT_ZR) | bit(ACT_PLUS) | bit(ACT_MINUS) | bit(ACT_LCLICK) | bit(ACT_RIGHT)),
        "keys: X ZR, Tab Plus, M Minus, Left Ctrl stick click, 3 D-pad right");
  check(stick_is(stick_of({"w"}, 0), 0, 32767), "keys: W is left stick up");
  // Each axis is 32767 divided by the square root of 2, which is 23169.8 and rounds to 23170. Left
  // is negative x and up is positive y.
  check(stick_is(stick_of({"w", "a"}, 0), -23170, 23170), "keys: W A is a diagonal on the unit circle");
  check(stick_is(stick_of({"w", "a", "s", "d"}, 0), 0, 0), "keys: opposite keys cancel");
  check(stick_is(stick_of({"left"}, 1), -32767, 0), "keys: left arrow is right stick left");
  check(stick_is(stick_of({"left"}, 0), 0, 0), "keys: arrows leave the left stick alone");

  // 30 counts in 1/60 s are 1800 a second. 60% of 32767 is 19660, so full deflection at
  // sensitivity 1 lies at 3000 counts a second.
  check(stick_is(mouse(30, 0, 1.0 / 60, 1.0f), 19660, 0), "mouse: 30 counts in 1/60 s is 60% right");
  // Mouse y grows downwards and stick y upwards, so the sign has to flip on the way.
  Stick up = mouse(0, -10, 1.0 / 60, 1.0f);
  check(up.x == 0 && up.y > 0, "mouse: moving up is stick up");
  check(mouse(30, 0, 1.0 / 30, 1.0f).x == 9830, "mouse: the same counts over twice the time are half the deflection");
  check(mouse(15, 0, 1.0 / 60, 2.0f).x == 19660,
        "mouse: doubling sensitivity halves the counts needed (15 counts at 2 = 30 at 1)");
  Stick far = mouse(1000, 1000, 1.0 / 60, 1.0f);
  // The limit is 32768 squared, slightly above 32767 squared, to leave room for rounding: 23170 on
  // both axes gives 1073697800, over the latter but under the limit. The 64-bit squares keep an
  // unclamped result from wrapping.
  check((int64_t)far.x * far.x + (int64_t)far.y * far.y <= (int64_t)1 << 30, "mouse: clamped to the unit circle");
  check(stick_is(mouse(30, 0, 1.0 / 60, 0.0f), 0, 0), "mouse: sensitivity 0 is off");
}

void layouts_and_bind_lines(void) {
  input_map_reset();
  check(input_pad_layout_pick("auto", 1) == PAD_LAYOUT_VELTRIX && input_pad_layout_pick(nullptr, 0) == PAD_LAYOUT_XBOX,
        "pad layout: automatic is Veltrix for an east button labelled A, Xbox otherwise");
  // Each label flag here points to the other layout, so only the name can produce the expected
  // answer.
  check(input_pad_layout_pick("Xbox", 1) == PAD_LAYOUT_XBOX && input_pad_layout_pick("veltrix", 0) == PAD_LAYOUT_VELTRIX,
        "pad layout: a set layout wins over the labels");
  check(pads_give({PAD_SOUTH, PAD_NORTH}, PAD_LAYOUT_VELTRIX) == (bit(ACT_B) | bit(ACT_X)) &&
            pads_give({PAD_SOUTH, PAD_NORTH}, PAD_LAYOUT_XBOX) == (bit(ACT_A) | bit(ACT_Y)),
        "pad layout: south and north are B and X by position, A and Y on Xbox");
  check(pads_give({PAD_ZR, PAD_START}, PAD_LAYOUT_XBOX) == (bit(ACT_ZR) | bit(ACT_PLUS)),
        "pad layout: Xbox keeps the other buttons");

  int bound = input_map_bind("A", "pad:west");
  // West also keeps the action the layout gives it, X on Xbox and Y on Veltrix, so two bits are
  // expected.
  check(bound == 1 && pads_give({PAD_WEST}, PAD_LAYOUT_XBOX) == (bit(ACT_A) | bit(ACT_X)) &&
            pads_give({PAD_WEST}, PAD_LAYOUT_VELTRIX) == (bit(ACT_A) | bit(ACT_Y)),
        "pad layout: a bind line adds its physical button in every layout");
  // East on Veltrix and south on Xbox were A's own buttons. The line named a pad button without
  // pad:default, so they no longer press anything.
  check(pads_give({PAD_EAST}, PAD_LAYOUT_VELTRIX) == 0 && pads_give({PAD_SOUTH}, PAD_LAYOUT_XBOX) == 0,
        "pad layout: a bind line replaces the layout's own button");

  // A is still bound to west here, and the checks below expect it at its defaults.
  input_map_reset();
  // The result is 1 although the pad entry is skipped: one usable key is enough for the line to
  // count.
  check(input_map_bind("LSTICK_UP", "key:i, pad:south") == 1, "bind: a stick direction takes keys, skips pad entries");
  check(stick_of({"i"}, 0).y == 32767, "bind: I moves forward after bind_LSTICK_UP = key:i");
  check(stick_of({"w"}, 0).y == 0, "bind: W no longer moves forward");
  check(input_map_bind("A", "key:default, pad:north") == 1, "bind: key:default with a pad entry");
  check(keys_give({"e"}) == bit(ACT_A) && pads_give({PAD_NORTH}, PAD_LAYOUT_XBOX) == (bit(ACT_A) | bit(ACT_Y)) &&
            pads_give({PAD_NORTH}, PAD_LAYOUT_VELTRIX) == (bit(ACT_A) | bit(ACT_X)),
        "bind: key:default keeps E, pad:north adds the top button in every layout");
  bound = input_map_bind("B", "key:j, pad:default");
  check(bound == 1 && pads_give({PAD_EAST}, PAD_LAYOUT_XBOX) == bit(ACT_B) &&
            pads_give({PAD_SOUTH}, PAD_LAYOUT_VELTRIX) == bit(ACT_B),
        "bind: pad:default keeps each layout's own button");
  // Removes the bind lines made above. The edits that follow work on copies, so this is the last
  // change to the live table.
  input_map_reset();
}

// Compares the complete text, so the order of the entries and their separators matter too.
bool line_is(const InputMap &m, int action, const char *want) {
  char line[256];
  input_map_line(&m, action, line, sizeof line);
  return strcmp(line, want) == 0;
}

// The action's pad buttons in a layout are exactly the one given.
bool only_pad(const InputMap &m, int action, int layout, int pad) {
  uint8_t pads[INPUT_PAD_BINDING_MAX];
  int n = input_map_pads_of(&m, action, layout, pads, INPUT_PAD_BINDING_MAX);
  // The count is tested first, so pads[0] is read only when it was filled in.
  return n == 1 && pads[0] == pad;
}

void binding_edits(void) {
  InputMap m = *input_map_defaults();
  check(line_is(m, ACT_ZR, ""), "edit: an action at its defaults needs no line");
  // The return value is the action that lost the key. F was one of ZR's defaults, so ZR must
  // shrink to X in the check below.
  check(input_map_set_key(&m, ACT_A, 0, key("f")) == ACT_ZR, "edit: F taken from ZR");
  check(line_is(m, ACT_A, "key:f, key:enter, key:e, pad:default"),
        "edit: A's line is key:f, key:enter, key:e, pad:default");
  check(line_is(m, ACT_ZR, "key:x, pad:default"), "edit: ZR keeps X");
  // Key 0 empties the slot, here the second one holding Z, and -1 reports that no other action
  // changed.
  check(input_map_set_key(&m, ACT_ZL, 1, 0) == -1, "edit: clearing a key takes from no one");
  uint8_t keys[INPUT_BINDING_MAX];
  int n = input_map_keys_of(&m, ACT_ZL, keys, INPUT_BINDING_MAX);
  check(n == 1 && keys[0] == key("mouse_r"), "edit: ZL keeps its first key only");

  // A fresh copy, so the key edits above do not show up in the lines checked below.
  m = *input_map_defaults();
  check(input_map_set_pad(&m, ACT_X, PAD_LAYOUT_XBOX, PAD_SOUTH) == ACT_A, "edit: south swaps X with A (Xbox layout)");
  check(only_pad(m, ACT_A, PAD_LAYOUT_XBOX, PAD_WEST), "edit: A takes X's west button");
  // Veltrix had A on east. After an edit made in the Xbox layout it follows the Xbox positions
  // instead: A on west, as swapped, and B on east.
  check(only_pad(m, ACT_A, PAD_LAYOUT_VELTRIX, PAD_WEST) && only_pad(m, ACT_B, PAD_LAYOUT_VELTRIX, PAD_EAST),
        "edit: the face buttons are pinned in every layout after a gamepad edit");
  check(line_is(m, ACT_X, "key:default, pad:south"), "edit: X's line is key:default, pad:south");
  input_map_set_pad(&m, ACT_X, PAD_LAYOUT_XBOX, PAD_WEST);
  // Once the buttons match the defaults again, the pins must go as well. Otherwise A would stay on
  // south in Veltrix and its line would not be empty.
  check(line_is(m, ACT_A, "") && only_pad(m, ACT_A, PAD_LAYOUT_VELTRIX, PAD_EAST),
        "edit: swapping back restores every layout's defaults");
  input_map_set_key(&m, ACT_LSTICK_UP, 0, 0);
  // An empty line already means defaults, so an action with no keys left needs a word of its own.
  check(line_is(m, ACT_LSTICK_UP, "none"), "edit: a stick direction without keys is none");
}

}  // namespace

void probe_cfg_input(void) {
  rumble();
  keys_sticks_mouse();
  layouts_and_bind_lines();
  binding_edits();
}
