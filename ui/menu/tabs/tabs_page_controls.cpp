// The Controls page: pad layout, icons, rumble and sticks, then the bindings.
#include <cstring>

#include "core/base/cfg.h"
#include "input/input_players.h"
#include "ui/menu/tabs/binds_page.h"
#include "ui/menu/tabs/settings_tabs_int.h"
#include "ui/glyphs/glyphs.h"
#include "ui/menu/tabs/tabs_rows.h"
#include "ui/text/ui_text.h"

// Draws the pad, icon, rumble, stick and mouse rows, then hands over to binds_rows for the
// bindings. The layout and icon rows carry a note naming what "auto" currently resolves to, and
// none when a fixed choice is stored. The note buffers are static, so their text outlives the
// call.
void page_controls(float s) {
  static char layout_note[96], icons_note[96];
  const char *note = nullptr;
  const int layout = input_pad_layout();
  // A negative layout means none is known, so even "auto" gets no note then.
  if (strcmp(cfg_value("KZV_PAD_LAYOUT"), "auto") == 0 && layout >= 0) {
    tabs_fmt(layout_note, sizeof layout_note, UI_MENU_PAD_LAYOUT_IN_USE,
             menu_text(layout == 1 ? UI_MENU_PAD_LAYOUT_XBOX : UI_MENU_PAD_LAYOUT_VELTRIX));
    note = layout_note;
  }
  const UiTextId layouts[3] = {UI_MENU_PAD_LAYOUT_AUTO, UI_MENU_PAD_LAYOUT_VELTRIX, UI_MENU_PAD_LAYOUT_XBOX};
  opt_choice("KZV_PAD_LAYOUT", UI_MENU_PAD_LAYOUT, layouts, 3, UI_MENU_PAD_LAYOUT_DESC, note);

  static const UiTextId kinds[4] = {UI_MENU_ICONS_VELTRIX, UI_MENU_ICONS_XBOX, UI_MENU_ICONS_PLAYSTATION,
                                    UI_MENU_ICONS_KEYBOARD};
  note = nullptr;
  if (strcmp(cfg_value("KZV_BUTTON_ICONS"), "auto") == 0) {
    const int k = glyphs_kind();
    // A kind outside 0 to 3 is shown as entry 0 instead of reading past the table.
    tabs_fmt(icons_note, sizeof icons_note, UI_MENU_ICONS_IN_USE, menu_text(kinds[k >= 0 && k <= 3 ? k : 0]));
    note = icons_note;
  }
  // The choices start with the automatic entry, so each kind sits one place later here than in
  // kinds: 2 there is 3 here.
  const UiTextId icons[5] = {UI_MENU_AUTO, UI_MENU_ICONS_VELTRIX, UI_MENU_ICONS_XBOX, UI_MENU_ICONS_PLAYSTATION,
                             UI_MENU_ICONS_KEYBOARD};
  opt_choice("KZV_BUTTON_ICONS", UI_MENU_BUTTON_ICONS, icons, 5, UI_MENU_BUTTON_ICONS_DESC, note);
  opt_toggle("KZV_MOTION", LD(UI_MENU_MOTION), false);
  opt_toggle("KZV_KEYBOARD", LD(UI_MENU_KEYBOARD), false);
  opt_slider("KZV_RUMBLE_STRENGTH", UI_MENU_RUMBLE_STRENGTH, 0, 300, UI_MENU_RUMBLE_STRENGTH_DESC, 10, "%.0f %%");
  opt_slider("KZV_RUMBLE_CURVE", UI_MENU_RUMBLE_CURVE, 0.2f, 1.5f, UI_MENU_RUMBLE_CURVE_DESC, 0.05f, "%.2f");
  opt_toggle("KZV_RUMBLE_TRIGGERS", LD(UI_MENU_RUMBLE_TRIGGERS), false);
  opt_toggle("KZV_CORVEL2", LD(UI_MENU_CORVEL2), false);
  opt_slider("KZV_STICK_DEADZONE", UI_MENU_STICK_DEADZONE, 0, 40, UI_MENU_STICK_DEADZONE_DESC, 1, "%.0f %%");
  opt_slider("KZV_MOUSE_SENS", UI_MENU_MOUSE_SENS, 0, 10, UI_MENU_MOUSE_SENS_DESC, 0.1f, "%.1f");
  binds_rows(s);
}
