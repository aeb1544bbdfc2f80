// Neighbours of the menu look that are built elsewhere: the menu language.
#pragma once

#include "ui/text/ui_text_ids.h"

// The menu language code ("en", "ja", ...).
const char *menu_lang(void);
// The text of id in the language of that code, English when it lacks it.
const char *ui_text_in(const char *lang, UiTextId id);
