// The bindings page's logic: cell texts, edits stored as KZV_BIND_ settings, the capture's
// answers and the reset of every binding.
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "input/input_bind.h"
#include "input/input_kbd.h"
#include "input/input_players.h"
#include "ui/menu/rows/option_rows.h"
#include "ui/menu/rows/option_rows_int.h"
#include "ui/menu/tabs/settings_tabs_int.h"
#include "ui/text/ui_text.h"

// Applies each edit to a snapshot of the input map, then writes the settings whose lines differ
// and asks for the debounced save. The bindings page fills g_cap to start a capture and feeds the
// results to binds_capture_step, which calls binds_change when the input suits the cell. An edit
// that affects another action leaves a note in g_note, tied to the edited action until
// g_note_until. A negative g_cap.action means no capture, and a nonzero done is the time it ended.
BindCapture g_cap;
char g_note[160];
int g_note_action = -1;
uint64_t g_note_until = 0;
bool g_reset_asked = false;

namespace {

constexpr uint64_t kNs = 1000000000ull;

// Makes one to three bytes, enough below 0x10000: 0xE9 becomes C3 A9. key_label keeps larger codes
// and surrogates out.
void utf8(unsigned c, char *out, size_t n) {
  if (c < 0x80)
    snprintf(out, n, "%c", (char)c);
  else if (c < 0x800)
    snprintf(out, n, "%c%c", (char)(0xC0 | (c >> 6)), (char)(0x80 | (c & 0x3F)));
  else
    snprintf(out, n, "%c%c%c", (char)(0xE0 | ((c >> 12) & 0x0F)), (char)(0x80 | ((c >> 6) & 0x3F)),
             (char)(0x80 | (c & 0x3F)));
}

void setting_name(int action, char *out, size_t n) { snprintf(out, n, "KZV_BIND_%s", input_action_name(action)); }

const char *action_label(int action) { return menu_text((UiTextId)(UI_BIND_A + action)); }

}  // namespace

void key_label(int key, char *out, size_t n) {
  if (!out || !n) return;
  out[0] = 0;
  if (key <= 0 || key >= INPUT_KEY_COUNT) return;
  static const char *const kNumOps[5] = {"+", "-", "*", "/", "."};
  char arg[8];
  if (key >= 37 && key <= 61) {
    snprintf(out, n < 48 ? n : 48, "%s", menu_text((UiTextId)(key + 220)));
  } else if (key >= 70 && key <= 84) {
    // Codes 70 to 79 are the digits and 80 to 84 index kNumOps, so 73 gives "3" and 82 gives "*".
    if (key <= 79)
      snprintf(arg, sizeof arg, "%d", key - 70);
    else
      snprintf(arg, sizeof arg, "%s", kNumOps[key - 80]);
    tabs_fmt(out, n < 48 ? n : 48, UI_KEY_NUM_FMT, arg);
  } else {
    const int c = input_key_char(key);
    if (c > 0 && c < 0x10000 && (c < 0xD800 || c > 0xDFFF)) {
      utf8((unsigned)c, out, n < 48 ? n : 48);
    } else {
      snprintf(out, n < 48 ? n : 48, "%s", input_key_name(key) ? input_key_name(key) : "");
      for (char *p = out; *p; p++)
        if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
    }
  }
}

int binds_layout(void) {
  const int l = input_pad_layout();
  if (l >= 0) return l;
  return input_pad_layout_pick(cfg_value("KZV_PAD_LAYOUT"), input_pad_label(PAD_EAST) == 1);
}

void binds_change(int action, int cell, int id) {
  if (action < 0 || action >= INPUT_ACTION_COUNT) return;
  InputMap m;
  input_map_snapshot(&m);
  char note[160] = {};
  int other;
  if (cell == 2) {
    other = input_map_set_pad(&m, action, binds_layout(), id);
    if (other >= 0) tabs_fmt(note, sizeof note, UI_BINDS_SWAPPED, action_label(action), action_label(other));
  } else {
    other = input_map_set_key(&m, action, cell, id);
    if (other >= 0) {
      char name[48];
      key_label(id, name, sizeof name);
      tabs_fmt(note, sizeof note, UI_BINDS_TAKEN, name, action_label(other));
    }
  }
  if (other >= 0) {
    memcpy(g_note, note, sizeof g_note);
    g_note_action = action;
    g_note_until = opt_now_ns() + 5 * kNs;
  }
  // Goes over every action, not just the edited one, because a swap or a taken key changes the
  // other action's line too. An empty line resets the setting instead of storing an empty text.
  for (int a = 0; a < INPUT_ACTION_COUNT; a++) {
    char line[256], key[64];
    input_map_line(&m, a, line, sizeof line);
    setting_name(a, key, sizeof key);
    const char *stored = cfg_get(key);
    if (strcmp(stored ? stored : "", line) == 0) continue;
    if (line[0]) {
      cfg_set(key, line);
    } else {
      const char *k = key;
      (void)cfg_reset(&k, 1);
    }
    rt_log("menu: bind_%s = %s", input_action_name(a), line[0] ? line : "(default)");
  }
  opt_save_soon();
}

void binds_capture_step(int kind, int id, uint64_t now) {
  if (g_cap.action < 0 || g_cap.done) return;
  const bool pad_cell = g_cap.cell == 2;
  if (!pad_cell && kind == INPUT_CAPTURE_KEY) binds_change(g_cap.action, g_cap.cell, id);
  if (pad_cell && kind == INPUT_CAPTURE_PAD) binds_change(g_cap.action, g_cap.cell, id);
  // A key pressed during a pad capture is ignored and the wait goes on, whereas a key cell's
  // capture ends on any answer, even one that binds nothing.
  const bool ends = pad_cell ? (kind != INPUT_CAPTURE_NONE && kind != INPUT_CAPTURE_KEY)
                             : kind != INPUT_CAPTURE_NONE;
  // Zero means still waiting, so an end at time 0 is stored as 1.
  if (ends || now >= g_cap.start + 5 * kNs) g_cap.done = now ? now : 1;
}

int binds_reset_all(void) {
  char names[INPUT_ACTION_COUNT][64];
  const char *keys[INPUT_ACTION_COUNT];
  for (int a = 0; a < INPUT_ACTION_COUNT; a++) {
    snprintf(names[a], sizeof names[a], "BIND_%s", input_action_name(a));
    keys[a] = names[a];
  }
  const int n = cfg_reset(keys, INPUT_ACTION_COUNT);
  opt_save_soon();
  g_note_action = -1;
  rt_log("menu: reset %d button bindings", n);
  return n;
}
