// The looks of the option rows: the one in use, and the menu's, refilled from the theme colours.
#include "ui/menu/rows/option_rows_int.h"
#include "ui/menu/look/menu_look.h"

OptLook g_menu_look = {};
const OptLook *g_look = &g_menu_look;

void opt_look(const OptLook *l) { g_look = l ? l : &g_menu_look; }

void opt_menu_look_refresh(void) {
  OptLook &l = g_menu_look;
  l.select = kAccent;
  l.select_off = kAccentSoft;
  l.divider = kDivider;
  l.dim = kTextDim;
  l.off = kTextOff;
  l.arrow = kTextSoft;
  l.label = kText;
  l.value = kAccentText;
  l.value_default = kTextSoft;
  l.note = kAccentText;
  l.note_off = kTextDim;
  l.fill = 0;
  l.fill_hot = kRowSel;
  l.border = kDivider;
  l.border_off = kDivider;
  l.cell_off = kDivider;
  l.group = kAccentText;
  l.warn = kWarn;
  l.radius = 10;
  l.desc_fill = kHelp;
  l.underline = true;
}
