// Held keys and pad buttons to action bits and sticks, mouse motion to a stick, and the two
// button chords.
#include <strings.h>

#include <cmath>

#include "input/input_bind.h"

uint64_t input_map_pad_buttons_of(const InputMap *m, const uint8_t *down, int layout) {
  if (layout < 0 || layout >= PAD_LAYOUT_COUNT) return 0;
  uint64_t bits = 0;
  for (int i = 0; i < m->npads[layout]; i++) {
    const PadBinding &b = m->pads[layout][i];
    if (b.pad < PAD_COUNT && down[b.pad]) bits |= 1ull << b.action;
  }
  return bits;
}

uint64_t input_map_buttons_of(const InputMap *m, const uint8_t *down) {
  uint64_t bits = 0;
  for (int i = 0; i < m->nkeys; i++)
    if (m->keys[i].key < INPUT_KEY_COUNT && down[m->keys[i].key]) bits |= 1ull << m->keys[i].action;
  return bits;
}

void input_map_stick_of(const InputMap *m, const uint8_t *down, int stick, int32_t *out) {
  int first = stick ? ACT_RSTICK_LEFT : ACT_LSTICK_LEFT;
  bool on[4] = {};  // left, up, right, down
  for (int i = 0; i < m->nkeys; i++) {
    int d = m->keys[i].action - first;
    if (d >= 0 && d < 4 && m->keys[i].key < INPUT_KEY_COUNT && down[m->keys[i].key]) on[d] = true;
  }
  int x = (int)on[2] - (int)on[0], y = (int)on[1] - (int)on[3];
  // A diagonal is as long as a straight push.
  int32_t g = x && y ? 23170 : 32767;
  out[0] = x * g;
  out[1] = y * g;
}

uint64_t input_map_pad_buttons(const uint8_t *down, int layout) {
  return input_map_pad_buttons_of(&input_map, down, layout);
}

uint64_t input_map_buttons(const uint8_t *down) { return input_map_buttons_of(&input_map, down); }

void input_map_stick(const uint8_t *down, int stick, int32_t *out) {
  input_map_stick_of(&input_map, down, stick, out);
}

void input_mouse_stick(int32_t dx, int32_t dy, double dt_s, float sens, int32_t *out) {
  out[0] = out[1] = 0;
  if (!(dt_s > 0) || !(sens > 0)) return;
  double k = (double)sens * 32767.0 / (dt_s * 3000.0);
  double len = std::hypot((double)dx, (double)dy);
  double x, y;
  if (k * len > 32767.0) {
    // Capped to a full stick; worked from the counts so that a huge factor stays finite.
    x = dx * 32767.0 / len;
    y = -(double)dy * 32767.0 / len;
  } else {
    x = k * dx;
    y = k * -(double)dy;
  }
  out[0] = (int32_t)std::lrint(x);
  out[1] = (int32_t)std::lrint(y);
}

int input_pad_layout_pick(const char *setting, int east_labelled_a) {
  if (setting && strcasecmp(setting, "veltrix") == 0) return PAD_LAYOUT_VELTRIX;
  if (setting && strcasecmp(setting, "xbox") == 0) return PAD_LAYOUT_XBOX;
  return east_labelled_a ? PAD_LAYOUT_VELTRIX : PAD_LAYOUT_XBOX;
}

namespace {

// Both combo buttons pressed together: one edge per hold, and neither reaches the game until
// both are released.
int chord(int *held, uint64_t *buttons, uint64_t combo) {
  uint64_t raw = *buttons & combo;
  if (*held) {
    *held = raw != 0;
    if (raw) *buttons &= ~combo;
    return 0;
  }
  if (raw == combo) {
    *held = 1;
    *buttons &= ~combo;
    return 1;
  }
  return 0;
}

}  // namespace

int input_menu_gate(int *held, int menu_open, uint64_t *buttons, int32_t *sticks) {
  int edge = chord(held, buttons, (1ull << ACT_PLUS) | (1ull << ACT_MINUS));
  if (menu_open) {
    *buttons = 0;
    for (int i = 0; i < 4; i++) sticks[i] = 0;
  }
  return edge;
}

int input_overlay_gate(int *held, uint64_t *buttons) {
  return chord(held, buttons, (1ull << ACT_LCLICK) | (1ull << ACT_RCLICK));
}
