// The option rows: the small widget set every settings page is drawn with, in the in-game menu
// and in the launcher. Each row is bound to one setting of the settings store by its KZV_ key,
// reads and writes it every frame and asks for one debounced save after changes.
#pragma once

#include <cstdint>

#include "ui/text/ui_text_ids.h"

struct ImDrawList;

// The colours of a look: 32-bit Dear ImGui colours (alpha in the top byte, then blue, green, red).
struct OptLook {
  uint32_t select;         // border of the hot row or cell (enabled)
  uint32_t select_off;     // border of the hot row when locked
  uint32_t divider;        // line between the rows and the description box; its border
  uint32_t dim;            // small second-line notes; labels of the binding header
  uint32_t off;            // label, value and arrows of a locked row; disabled binding cell text
  uint32_t arrow;          // value arrows of an enabled row that is not hot
  uint32_t label;          // row labels
  uint32_t value;          // a value that differs from the default; binding cell text
  uint32_t value_default;  // a value equal to the default
  uint32_t note;           // the row's own note
  uint32_t note_off;       // second-line note of a locked row
  uint32_t fill;           // background of a row that is not hot; binding cell background
  uint32_t fill_hot;       // background of a hot row or hovered binding cell
  uint32_t border;         // border (boxed) or underline of a row that is not hot
  uint32_t border_off;     // border of a locked row that is not hot
  uint32_t cell_off;       // border of a disabled binding cell
  uint32_t group;          // group headings
  uint32_t warn;           // warning texts
  float radius;            // corner radius of a row in units of the UI scale
  uint32_t desc_fill;      // background of the description box; 0 = no box
  bool underline;          // rows that are not hot are an underline instead of a box
};

// The menu's look, filled from the theme colours by opt_menu_look_refresh.
extern OptLook g_menu_look;

void opt_look(const OptLook *l);
void opt_menu_look_refresh(void);

void opt_begin(const char *id, float scale);
void opt_end(void);
void opt_reserve_right(float w);
void opt_reserve_bottom(float h);
void opt_focus_first(void);
// The row with this key (or the binding cell "<key>#<cell>") takes the focus when next drawn.
void opt_focus_key(const char *key);
void opt_disable_next(UiTextId note);
void opt_test_scroll(float f);

bool opt_toggle(const char *key, UiTextId label, UiTextId desc, bool inverted);
bool opt_choice(const char *key, UiTextId label, const UiTextId *names, int n, UiTextId desc,
                const char *note);
bool opt_choice_list(const char *key, UiTextId label, const char *const *values,
                     const char *const *names, int n, UiTextId desc, int cur, const char *note);
bool opt_slider(const char *key, UiTextId label, float lo, float hi, UiTextId desc, float step,
                const char *fmt);
bool opt_button(const char *id, UiTextId label, UiTextId desc, const char *value);
void opt_group(UiTextId title);
void opt_text(UiTextId text, bool warn);
void opt_text_str(const char *text);

void opt_bind_header(UiTextId c0, UiTextId c1, UiTextId c2);
void opt_bind_icon(int cell, int pad, int kind);
// -1 nothing, 0..2 a cell was activated, cell + 10 a cell was cleared.
int opt_bind_row(const char *key, const char *label, UiTextId desc, const char *const *cells,
                 const bool *enabled, const char *note);

// A save is due 400 ms from now (a later change moves it).
void opt_save_soon(void);
// Performs the due save (at once with force); returns 1 while one is still pending.
int opt_save_tick(int force);
