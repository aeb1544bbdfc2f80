// Internals of the option rows, shared by their files and reachable by tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/cfg.h"
#include "ui/menu/rows/option_rows.h"

enum : int {
  OPT_DESC_BYTES = 512,
  OPT_CHOICE_MAX = 32,      // values of a choice built from the settings table
  OPT_CHOICE_TEXT = 256,    // bytes the table's value list is copied into
  OPT_KEY_BYTES = 64,
  OPT_SAVE_DELAY_MS = 400,
};

// A controller icon asked for one cell of the next binding row.
struct OptIcon {
  int pad;
  int kind;
};

// The page state. Everything but shown, focus_key, save_at and save_logged starts afresh with
// each page.
struct OptState {
  float scale = 1;
  float right = 0;
  float bottom = 0;
  bool focus_req = false;
  bool take_first = false;
  char focus_key[OPT_KEY_BYTES] = {};
  bool disable_next = false;
  UiTextId disable_note = UI_SWKBD_DEFAULT_NAME;
  bool held = false;
  bool any_focus = false;   // a row of this frame had the focus
  bool first_done = false;  // the first row of the page wrote its description
  OptIcon icon[3] = {};
  float test_scroll = -1;
  uint64_t save_at = 0;
  bool save_logged = false;
  char first[OPT_DESC_BYTES] = {};
  char focus[OPT_DESC_BYTES] = {};
  char hover[OPT_DESC_BYTES] = {};
  char shown[OPT_DESC_BYTES] = {};
};
extern OptState g_opt;
extern const OptLook *g_look;

// The clock the debounced save follows (monotonic ns); null puts the real one back.
void opt_test_clock(uint64_t (*now_ns)(void));
uint64_t opt_now_ns(void);

// The index a choice moves to for a row result r (-1, +1, 2) from cur among n values.
int opt_choice_pick(int cur, int n, int r);
// The value a slider moves to for a row result r; held: a key held over a second.
double opt_slider_pick(double v, double lo, double hi, double step, int r, bool held);
// The text a slider writes for value v.
void opt_slider_text(double v, double step, char *out, size_t n);
// Fills vals (at most OPT_CHOICE_MAX) from a table row; the texts live in buf. The unset state
// comes first when the default is empty. Returns the count.
int opt_choice_values(const CfgMeta *m, char *buf, size_t bufn, const char **vals);
// The index of the last value equal to v, else -1.
int opt_list_index(const char *const *values, int n, const char *v);
// A row's description: desc, then the lock note (lock_note), else the environment note, else the
// after-restart note for a table row that is not live.
void opt_row_desc(char *out, size_t n, const char *desc, const char *lock_note, const char *key);

// The row's input and frame (shared by the row kinds): -1, +1, 2 or 0.
struct RowView {
  const char *value;
  bool is_default;
  bool arrows;
  const char *note;
};
int opt_row(const char *key, UiTextId label, UiTextId desc, const RowView &v);
// The text fitted between x0 and x1 (shrunk down to 0.65 of the font size, then clipped).
void fit_text(ImDrawList *dl, float x0, float x1, float y, float h, uint32_t col, const char *t,
              bool centred);
