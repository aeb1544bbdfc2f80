// The row kinds: toggle, choice, choice list, slider, button, group heading and text.
#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/menu/rows/option_rows_int.h"
#include "ui/text/ui_text.h"

namespace {

// Stores a value, or removes the key for the unset state, and asks for a save.
void store(const char *key, const char *value) {
  // The empty text stands for the unset state.
  if (!*value)
    (void)cfg_reset(&key, 1);
  else
    cfg_set(key, value);
  opt_save_soon();
}

}  // namespace

bool opt_toggle(const char *key, UiTextId label, UiTextId desc, bool inverted) {
  // inverted changes just the word shown. The stored value and the comparison with the default use
  // the raw setting.
  const bool on = cfg_bool(key) != 0;
  const CfgMeta *m = cfg_meta(key);
  // A key without a known default, or with any default but "0", counts as on by default.
  const bool def_on = !(m && m->def && strcmp(m->def, "0") == 0);
  const bool shown_on = inverted ? !on : on;
  RowView v = {menu_text(shown_on ? UI_MENU_ON : UI_MENU_OFF), on == def_on, false, nullptr};
  if (!opt_row(key, label, desc, v)) return false;
  cfg_set(key, on ? "0" : "1");
  opt_save_soon();
  return true;
}

bool opt_choice(const char *key, UiTextId label, const UiTextId *names, int n, UiTextId desc,
                const char *note) {
  char buf[OPT_CHOICE_TEXT];
  const char *vals[OPT_CHOICE_MAX];
  const int nv = opt_choice_values(cfg_meta(key), buf, sizeof buf, vals);
  // Names without a matching value are dropped, so both arrays can be read up to n.
  if (n > nv) n = nv;
  const char *texts[OPT_CHOICE_MAX];
  for (int i = 0; i < n; i++) texts[i] = menu_text(names[i]);
  return opt_choice_list(key, label, vals, texts, n, desc, -1, note);
}

bool opt_choice_list(const char *key, UiTextId label, const char *const *values,
                     const char *const *names, int n, UiTextId desc, int cur, const char *note) {
  const char *now = cfg_value(key);
  // A negative cur asks for a lookup of the current value, while a caller that knows the index
  // passes it.
  if (cur < 0) cur = opt_list_index(values, n, now);
  const CfgMeta *m = cfg_meta(key);
  const int def = m ? opt_list_index(values, n, m->def) : -1;
  // A value outside the list is shown as its raw text, so a setting edited by hand stays visible.
  RowView v = {cur >= 0 && cur < n ? names[cur] : now, cur == def, true, note};
  const int r = opt_row(key, label, desc, v);
  if (!r) return false;
  const int next = opt_choice_pick(cur, n, r);
  // Nothing is written or saved when the pick stays where it was or falls outside the list.
  if (next == cur || next < 0 || next >= n) return false;
  store(key, values[next]);
  return true;
}

bool opt_slider(const char *key, UiTextId label, float lo, float hi, UiTextId desc, float step,
                const char *fmt) {
  const double v = cfg_double(key);
  const CfgMeta *m = cfg_meta(key);
  const double def = m ? atof(m->def) : lo;
  char text[48];
  snprintf(text, sizeof text, fmt, v);
  // Compares with a tolerance, since the value went through text. A step of 0.05 allows a
  // difference below 0.0005.
  RowView view = {text, std::fabs(v - def) < step / 100.0, true, nullptr};
  const int r = opt_row(key, label, desc, view);
  if (!r) return false;
  const double next = opt_slider_pick(v, lo, hi, step, r, g_opt.held);
  if (next == v) return false;
  char out[48];
  // The stored text is made from the step and not from fmt, which serves the display and may carry
  // a unit.
  opt_slider_text(next, step, out, sizeof out);
  cfg_set(key, out);
  opt_save_soon();
  return true;
}

bool opt_button(const char *id, UiTextId label, UiTextId desc, const char *value) {
  RowView v = {value ? value : "", false, false, nullptr};
  // Any result of opt_row other than 2 leaves the button unpressed.
  return opt_row(id, label, desc, v) == 2;
}

void opt_group(UiTextId title) {
  ImGui::Dummy(ImVec2(1, 6 * g_opt.scale));
  ImGui::PushStyleColor(ImGuiCol_Text, g_look->group);
  ImGui::TextUnformatted(menu_text(title));
  ImGui::PopStyleColor();
}

void opt_text(UiTextId text, bool warn) {
  // The push and the pop hang on the same flag, which keeps the style stack balanced.
  if (warn) ImGui::PushStyleColor(ImGuiCol_Text, g_look->warn);
  opt_text_str(menu_text(text));
  if (warn) ImGui::PopStyleColor();
}

void opt_text_str(const char *text) {
  // A wrap position of 0 wraps at the right edge of the window.
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text ? text : "");
  ImGui::PopTextWrapPos();
}
