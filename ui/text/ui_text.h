// The texts the runtime shows or hands the game, by id, and the menu's notice line.
#pragma once

#include "ui/text/ui_text_ids.h"

// The UTF-8 text of id in the game's language, English when that language lacks it.
const char *ui_text(UiTextId id);
// The UTF-8 text of id in the menu's language, English when that language lacks it.
const char *menu_text(UiTextId id);
// Shows a notice line at the top of the picture for the given number of seconds.
void menu_notice(const char *text, int seconds);
