// The icon of each cell for the Xbox, PlayStation and keyboard kinds, from the current bindings.
#include <cstdio>

#include "input/input_kbd.h"
#include "ui/glyphs/glyphs_int.h"

namespace {

// Key numbers of the input map. Letters, digits and keypad digits must stay consecutive, because
// characters are computed from the offset within their range.
enum { KEY_A = 1, KEY_Z = 26, KEY_0 = 27, KEY_9 = 36, KEY_MOUSE_L = 45, KEY_F2 = 62, KEY_NUM0 = 70, KEY_NUM9 = 79 };

// The first entry bound to the action wins; 0 means that the layout has none.
int pad_of(const InputMap &m, int layout, int action) {
  for (int i = 0; i < m.npads[layout]; i++)
    if (m.pads[layout][i].action == action) return m.pads[layout][i].pad;
  return 0;
}

// Returns 0 for an unbound action, which key_icon shows as a dash.
int key_of(const InputMap &m, int action) {
  for (int i = 0; i < m.nkeys; i++)
    if (m.keys[i].action == action) return m.keys[i].key;
  return 0;
}

// Shoulder, trigger and stick-click names: PlayStation's, then everyone else's.
const char *pad_name(int ps, int which) {
  // Row 0 has the Xbox names and row 1 the PlayStation ones; the columns are left and right stick
  // click, shoulder and trigger.
  static const char *const n[2][6] = {{"LS", "RS", "LB", "RB", "LT", "RT"}, {"L3", "R3", "L1", "R1", "L2", "R2"}};
  return n[ps ? 1 : 0][which];
}

void pad_button(GlyphCanvas *c, GlyphBox b, int ps, int code) {
  static const char *const face[4] = {"A", "B", "X", "Y"};
  switch (code) {
    case PAD_SOUTH: case PAD_EAST: case PAD_WEST: case PAD_NORTH:
      // The offset indexes both the letters and the PlayStation symbols, so the four codes must be
      // consecutive in the order south, east, west, north.
      if (ps) glyph_ps_face(c, b, code - PAD_SOUTH);
      else glyph_round(c, b, face[code - PAD_SOUTH]);
      return;
    case PAD_LSTICK: glyph_round(c, b, pad_name(ps, 0)); return;
    case PAD_RSTICK: glyph_round(c, b, pad_name(ps, 1)); return;
    case PAD_L: glyph_tab(c, b, pad_name(ps, 2)); return;
    case PAD_R: glyph_tab(c, b, pad_name(ps, 3)); return;
    case PAD_ZL: glyph_tab(c, b, pad_name(ps, 4)); return;
    case PAD_ZR: glyph_tab(c, b, pad_name(ps, 5)); return;
    case PAD_START: glyph_menu_button(c, b, 1, ps); return;
    case PAD_BACK: glyph_menu_button(c, b, 0, ps); return;
    case PAD_DPAD_LEFT: glyph_dpad(c, b, 4); return;
    case PAD_DPAD_UP: glyph_dpad(c, b, 1); return;
    case PAD_DPAD_RIGHT: glyph_dpad(c, b, 8); return;
    case PAD_DPAD_DOWN: glyph_dpad(c, b, 2); return;
    // Any other code, such as that of an unbound action with no case here, gets a dash.
    default: glyph_tab(c, b, "-"); return;
  }
}

// The four face buttons as a diamond, the one with code `pad` (every one for 255) filled.
void face_diamond(GlyphCanvas *c, GlyphBox b, int pad) {
  const float r = 0.15f * b.s, d = 0.31f * b.s;
  // Listed in the order of the pad codes, south, east, west, north, so that entry i belongs to
  // PAD_SOUTH + i.
  const float at[4][2] = {{b.cx, b.cy + d}, {b.cx + d, b.cy}, {b.cx - d, b.cy}, {b.cx, b.cy - d}};
  for (int i = 0; i < 4; i++) {
    const bool solid = pad == 255 || pad == PAD_SOUTH + i;
    // A hollow button keeps its outer radius, since glyph_circle draws its ring inward from r.
    glyph_circle(c, at[i][0], at[i][1], r, solid ? 0.0f : 0.35f * r);
  }
}

// Actions are looked up in the map, while stick clicks and direction pads are drawn from the cell
// alone. Kind 3 falls to the default, so stick and mouse cells keep the game's art on a pad.
int draw_pad(GlyphCanvas *c, Meaning m, GlyphBox b, int ps, const InputMap &map) {
  const int layout = glyphs_layout();
  switch (m.kind) {
    case 1:
      pad_button(c, b, ps, pad_of(map, layout, m.arg));
      return 1;
    case 2:
      // 255 is the marker for all four buttons, not an action, so it bypasses the lookup.
      face_diamond(c, b, m.arg == 255 ? 255 : pad_of(map, layout, m.arg));
      return 1;
    case 4:
      glyph_round(c, b, pad_name(ps, m.arg == 0 ? 0 : 1));
      return 1;
    case 5:
      glyph_dpad(c, b, m.arg);
      return 1;
    default:
      return 0;
  }
}

int bits(int v) { return __builtin_popcount((unsigned)v & 15u); }

int draw_keyboard(GlyphCanvas *c, Meaning m, GlyphBox b, const InputMap &map) {
  switch (m.kind) {
    case 1:
      key_icon(c, b, key_of(map, m.arg));
      return 1;
    case 2:
      // The full diamond stands for no single action and so has no key to show.
      if (m.arg == 255) return 0;
      key_icon(c, b, key_of(map, m.arg));
      return 1;
    case 3: {
      if (m.arg != 0) {
        glyph_mouse(c, b, 0);
        return 1;
      }
      // In this order the usual movement keys read as the word WASD.
      const int keys[4] = {key_of(map, ACT_LSTICK_UP), key_of(map, ACT_LSTICK_LEFT), key_of(map, ACT_LSTICK_DOWN),
                           key_of(map, ACT_LSTICK_RIGHT)};
      char label[5] = {};
      bool letters = true;
      for (int i = 0; i < 4; i++) {
        letters = letters && keys[i] >= KEY_A && keys[i] <= KEY_Z;
        // Filled in even for keys that aren't letters, but used only when all four are; the fifth
        // byte stays zero and ends the text.
        label[i] = (char)('A' + keys[i] - KEY_A);
      }
      // Any binding that isn't a letter switches the whole key to four arrows.
      glyph_keycap(c, b, letters ? label : nullptr, 15);
      return 1;
    }
    case 4:
      key_icon(c, b, key_of(map, m.arg == 0 ? ACT_LCLICK : ACT_RCLICK));
      return 1;
    case 5: {
      // A cell for several directions can't name one key, so it shows arrows whatever the bindings
      // are; a single direction shows its bound key.
      if (bits(m.arg) > 1) {
        glyph_keycap(c, b, nullptr, m.arg);
        return 1;
      }
      const int action = m.arg & 1 ? ACT_UP : m.arg & 2 ? ACT_DOWN : m.arg & 4 ? ACT_LEFT : ACT_RIGHT;
      key_icon(c, b, key_of(map, action));
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace

void key_icon(GlyphCanvas *c, GlyphBox b, int key) {
  // Static: the label outlives the call only while it is drawn, one icon at a time.
  static char label[8];
  static const char *const named[] = {"Space", "Tab", "Shift", "Ctrl"};
  static const char *const named2[] = {"Enter", "Bksp", "Shift", "Ctrl", "Alt",  "Caps",
                                       "Ins",   "Del",  "Home",  "End",  "PgUp", "PgDn"};
  // The function keys covered are not a full run: key 67 is F7, but key 68 is F9 and key 69 is
  // F12.
  static const int fkeys[] = {2, 3, 4, 5, 6, 7, 9, 12};
  // Translates key order to the part numbers of glyph_mouse: key 46 is the second entry, 3, the
  // right button.
  static const int mouse[] = {1, 3, 2, 4, 5};
  if (key >= KEY_A && key <= KEY_Z) {
    snprintf(label, sizeof label, "%c", 'A' + key - KEY_A);
  } else if (key >= KEY_0 && key <= KEY_9) {
    snprintf(label, sizeof label, "%c", '0' + key - KEY_0);
  } else if (key >= KEY_MOUSE_L && key <= KEY_MOUSE_L + 4) {
    glyph_mouse(c, b, mouse[key - KEY_MOUSE_L]);
    return;
  } else if (key >= 37 && key <= 40) {
    glyph_keycap(c, b, named[key - 37], 0);
    return;
  } else if (key >= 41 && key <= 44) {
    // The four arrow keys become direction bits: key 43 gives 1 << 2 = 4, left.
    glyph_keycap(c, b, nullptr, 1 << (key - 41));
    return;
  } else if (key >= 50 && key <= 61) {
    glyph_keycap(c, b, named2[key - 50], 0);
    return;
  } else if (key >= KEY_F2 && key < KEY_F2 + 8) {
    snprintf(label, sizeof label, "F%d", fkeys[key - KEY_F2]);
  } else if (key >= KEY_NUM0 && key <= KEY_NUM9) {
    snprintf(label, sizeof label, "Num%d", key - KEY_NUM0);
  } else {
    // Asks the input code for the character of a remaining key. Only visible ASCII is used; key 0
    // becomes a dash and anything else a question mark.
    const int ch = key > 0 ? input_key_char(key) : 0;
    if (ch >= 33 && ch <= 126) snprintf(label, sizeof label, "%c", ch);
    else snprintf(label, sizeof label, "%s", key == 0 ? "-" : "?");
  }
  glyph_keycap(c, b, label, 0);
}

// Returns 0 for empty cells and for the console's own kind without touching the canvas.
int glyphs_draw_cell(GlyphCanvas *c, Meaning m, GlyphBox b, int kind, const InputMap &map) {
  if (m.kind == 0) return 0;
  switch (kind) {
    case GLYPHS_XBOX: return draw_pad(c, m, b, 0, map);
    case GLYPHS_PLAYSTATION: return draw_pad(c, m, b, 1, map);
    case GLYPHS_KEYBOARD: return draw_keyboard(c, m, b, map);
    default: return 0;
  }
}
