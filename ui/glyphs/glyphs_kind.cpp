// Which controller family's icons are shown, and the value that changes when they would.
#include <strings.h>

#include "core/base/cfg.h"
#include "input/input_players.h"
#include "ui/glyphs/glyphs_int.h"

namespace {
// Chooses the icon family from a setting, else from the last used device and the pad's button
// labels. The pad layout comes from the input side, with a setting as its fallback. Both feed a
// hash over the first binding of each action, recomputed on every call.
enum { SDL_LABEL_A = 1, SDL_LABEL_CROSS = 5 };
}

int glyphs_kind(void) {
  const char *v = cfg_value("KZV_BUTTON_ICONS");
  static const char *const words[] = {"veltrix", "xbox", "playstation", "keyboard"};
  // The index is returned as the kind, so the words must stay in the order of the GLYPHS_ values.
  for (int k = 0; k < 4; k++)
    if (v && strcasecmp(v, words[k]) == 0) return k;
  if (input_last_device() == INPUT_DEVICE_KEYBOARD) return GLYPHS_KEYBOARD;
  if (input_pad_label(1) == SDL_LABEL_CROSS) return GLYPHS_PLAYSTATION;
  if (input_pad_label(2) == SDL_LABEL_A) return GLYPHS_VELTRIX;
  return GLYPHS_XBOX;
}

int glyphs_layout(void) {
  const int l = input_pad_layout();
  if (l >= 0) return l < PAD_LAYOUT_COUNT ? l : PAD_LAYOUT_XBOX;
  const char *v = cfg_value("KZV_PAD_LAYOUT");
  return v && strcasecmp(v, "veltrix") == 0 ? PAD_LAYOUT_VELTRIX : PAD_LAYOUT_XBOX;
}

uint32_t glyphs_generation(void) {
  const int kind = glyphs_kind();
  InputMap m;
  input_map_snapshot(&m);
  const int layout = glyphs_layout();
  uint32_t h = 0x811c9dc5u ^ (uint32_t)kind;
  for (int a = 0; a < INPUT_ACTION_COUNT; a++) {
    if (kind == GLYPHS_KEYBOARD) {
      for (int i = 0; i < m.nkeys; i++)
        if (m.keys[i].action == a) {
          h ^= m.keys[i].key;
          break;
        }
    } else {
      for (int i = 0; i < m.npads[layout]; i++)
        if (m.pads[layout][i].action == a) {
          h ^= m.pads[layout][i].pad;
          break;
        }
    }
    // Multiplying even for an unbound action makes position count, so two actions swapping keys
    // change the value.
    h *= 16777619u;
  }
  return h;
}
