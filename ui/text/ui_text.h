// The texts the runtime shows or hands the game, by id, and the menu's notice line.
#pragma once

enum UiTextId {
  UI_SWKBD_DEFAULT_NAME = 1,   // the name a software keyboard answers with when nobody typed one
  UI_NOTICE_PADS_MISSING = 2,  // "%d players need a controller each: %d connected. ..."
};

// The UTF-8 text of id in the game's language, English when that language lacks it.
const char *ui_text(UiTextId id);
// The UTF-8 text of id in the menu's language, English when that language lacks it.
const char *menu_text(UiTextId id);
// Shows a notice line at the top of the picture for the given number of seconds.
void menu_notice(const char *text, int seconds);
