// The texts the runtime shows or hands the game, by id, in 21 languages, and the menu's notice
// line. Every returned text is a static constant that lives as long as the process; ids are
// passed as plain 32-bit values, so an id past the table is an ordinary argument.
#pragma once

#include <cstdint>

#include "ui/text/ui_text_ids.h"

// The text of id in the row whose code is exactly lang ("pt-BR", no aliases); English when no
// row has that code or the row leaves the text to English; "" for an id of 600 or more.
const char *ui_text_in(const char *lang, uint32_t id);
// Whether the row whose code is exactly lang has a text of its own for id.
bool ui_text_defined(const char *lang, uint32_t id);
// The row code of a console language code: en-US and en-GB give "en", fr-CA "fr", zh-CN
// "zh-Hans", zh-TW "zh-Hant"; any other code is returned as it is.
const char *ui_text_lang(const char *code);
// The text of id in the game's language (the console language the game is told).
const char *ui_text(uint32_t id);
// The menu language's row code: KZV_MENU_LANG when it names a row, else the system's language.
// Chosen again only when the settings change, so it may be called for every text of a frame.
const char *menu_lang(void);
// The text of id in the menu language.
const char *menu_text(uint32_t id);

// Shows a notice line at the top of the picture for the given number of seconds.
void menu_notice(const char *text, int seconds);
