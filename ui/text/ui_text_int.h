// The UI text lookup's inside: the generated language tables, their rows, and the menu-language
// choice as a pure function for tests and the fuzzer.
#pragma once

#include "ui/text/ui_text.h"

// One table per language, made at build time from i18n/<code>.txt: UI_TEXT_COUNT entries, null
// where the language leaves the text to English.
extern const char *const text_en[UI_TEXT_COUNT];
extern const char *const text_ja[UI_TEXT_COUNT];
extern const char *const text_fr[UI_TEXT_COUNT];
extern const char *const text_de[UI_TEXT_COUNT];
extern const char *const text_it[UI_TEXT_COUNT];
extern const char *const text_es[UI_TEXT_COUNT];
extern const char *const text_nl[UI_TEXT_COUNT];
extern const char *const text_pt[UI_TEXT_COUNT];
extern const char *const text_pt_br[UI_TEXT_COUNT];
extern const char *const text_ru[UI_TEXT_COUNT];
extern const char *const text_zh_hans[UI_TEXT_COUNT];
extern const char *const text_zh_hant[UI_TEXT_COUNT];
extern const char *const text_ko[UI_TEXT_COUNT];
extern const char *const text_es_419[UI_TEXT_COUNT];
extern const char *const text_ca[UI_TEXT_COUNT];
extern const char *const text_gl[UI_TEXT_COUNT];
extern const char *const text_eu[UI_TEXT_COUNT];
extern const char *const text_pl[UI_TEXT_COUNT];
extern const char *const text_tr[UI_TEXT_COUNT];
extern const char *const text_uk[UI_TEXT_COUNT];
extern const char *const text_th[UI_TEXT_COUNT];

struct UiTextRow {
  const char *lang;               // the row's code, also the order codes are matched in
  const char *const *text;        // its table
};

constexpr int UI_TEXT_ROWS = 21;
// The rows, English first.
extern const UiTextRow ui_text_rows[UI_TEXT_ROWS];

// The menu language for a KZV_MENU_LANG value and a system locale name (either may be null):
// the setting when it is exactly a row code, else the locale's row, else "en". Always one of
// the rows' own code strings.
const char *menu_lang_pick(const char *setting, const char *locale);
