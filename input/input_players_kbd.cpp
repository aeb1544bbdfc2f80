// The keyboard-and-mouse step of player 0's merge: the held keys through the bindings, the key
// sticks, and the mouse as a right stick once per graphics frame.
#include <cstring>

#include "input/input_hooks.h"
#include "input/input_kbd.h"
#include "input/input_players_int.h"
#include "platform/plat_clock.h"

namespace {

PlayersKbdState kbd GUARDED_BY(input_lock);

constexpr double kDtMin = 0.004, kDtMax = 0.1;  // seconds
constexpr uint64_t kStale = 100000000;           // ns without a new frame before the stick rests

int64_t squared(const int32_t *s) { return (int64_t)s[0] * s[0] + (int64_t)s[1] * s[1]; }

// The longer stick wins; the one already there wins a tie.
void pick(int32_t *into, const int32_t *other) {
  if (squared(other) > squared(into)) into[0] = other[0], into[1] = other[1];
}

int32_t clamp32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

void mouse_camera(PlayersKbdState *s, const PlayersKbdInput *in) {
  s->gathered[0] += in->mouse_dx;
  s->gathered[1] += in->mouse_dy;
  if (!in->captured) {
    s->gathered[0] = s->gathered[1] = 0;
    s->held[0] = s->held[1] = 0;
    s->frame = ~0ull;
    return;
  }
  if (in->frame != s->frame) {
    double dt = kDtMin;
    if (s->frame != ~0ull) {
      dt = (double)(in->now_ns - s->t0) / 1e9;
      if (in->now_ns < s->t0 || dt < kDtMin) dt = kDtMin;
      if (dt > kDtMax) dt = kDtMax;
    }
    input_mouse_stick(clamp32(s->gathered[0]), clamp32(s->gathered[1]), dt, players_mouse_sens(),
                      s->held);
    s->gathered[0] = s->gathered[1] = 0;
    s->frame = in->frame;
    s->t0 = in->now_ns;
  } else if (in->now_ns > s->t0 && in->now_ns - s->t0 > kStale) {
    s->held[0] = s->held[1] = 0;
  }
}

}  // namespace

void players_kbd_reset(PlayersKbdState *s) { *s = PlayersKbdState{}; }

void players_kbd_forget(void) { players_kbd_reset(&kbd); }

int players_kbd_step(PlayersKbdState *s, const PlayersKbdInput *in, uint64_t *buttons,
                     int32_t *sticks) {
  uint8_t down[INPUT_KEY_COUNT];
  memcpy(down, in->keys, sizeof down);
  down[0] = 0;
  // The click that captures the mouse stays with the window: a button held when the capture
  // begins counts only after it was released.
  bool capture_begins = in->captured && !s->was_captured;
  for (int k = INPUT_KEY_MOUSE_FIRST; k <= INPUT_KEY_MOUSE_LAST; k++) {
    if (!down[k]) s->mouse_ignore[k] = 0;
    else if (capture_begins) s->mouse_ignore[k] = 1;
    down[k] = down[k] && in->captured && !s->mouse_ignore[k];
  }
  s->was_captured = in->captured;

  uint64_t keys = input_map_buttons(down);
  *buttons |= keys;
  int32_t left[2], right[2];
  input_map_stick(down, 0, left);
  input_map_stick(down, 1, right);
  pick(sticks, left);
  pick(sticks + 2, right);
  mouse_camera(s, in);
  pick(sticks + 2, s->held);
  return keys != 0 || left[0] != 0 || left[1] != 0;
}

int players_kbd_merge(uint64_t *buttons, int32_t *sticks) {
  if (!ikb_foreground()) return 0;
  uint8_t keys[INPUT_KEY_COUNT] = {};
  bool keyboard = players_keyboard_on();
  for (int k = 1; k < INPUT_KEY_COUNT; k++) {
    bool mouse = k >= INPUT_KEY_MOUSE_FIRST && k <= INPUT_KEY_MOUSE_LAST;
    if (mouse || keyboard) keys[k] = ikb_down(k) ? 1 : 0;
  }
  PlayersKbdInput in{};
  in.keys = keys;
  in.captured = ikb_captured();
  ikb_mouse_take(&in.mouse_dx, &in.mouse_dy);
  in.frame = input_hooks()->frames();
  in.now_ns = plat_now_ns();
  return players_kbd_step(&kbd, &in, buttons, sticks);
}
