// Texts by id and language code: the language's own text, else English.
#include <cstring>

#include "sdk/ov/ov_oe.h"
#include "ui/text/ui_text_int.h"

// Finds a text by picking a language row with an exact code match and indexing its table by id. A
// missing row or missing entry falls back to the English table, so the public lookups check the id
// against the table size before any table is read. The game's own language code is first mapped to
// a row code.
const UiTextRow ui_text_rows[UI_TEXT_ROWS] = {
    {"en", text_en},       {"ja", text_ja},     {"fr", text_fr},         {"de", text_de},
    {"it", text_it},       {"es", text_es},     {"nl", text_nl},         {"pt", text_pt},
    {"pt-BR", text_pt_br}, {"ru", text_ru},     {"zh-Hans", text_zh_hans}, {"zh-Hant", text_zh_hant},
    {"ko", text_ko},       {"es-419", text_es_419}, {"ca", text_ca},     {"gl", text_gl},
    {"eu", text_eu},       {"pl", text_pl},     {"tr", text_tr},         {"uk", text_uk},
    {"th", text_th},
};

namespace {

const UiTextRow *row_of(const char *lang) {
  if (!lang) return nullptr;
  for (const UiTextRow &r : ui_text_rows)
    if (strcmp(r.lang, lang) == 0) return &r;
  return nullptr;
}

const char *own_text(const char *lang, uint32_t id) {
  const UiTextRow *r = row_of(lang);
  // Not range-checked here: callers must have id below UI_TEXT_COUNT.
  const char *t = r ? r->text[id] : nullptr;
  // An empty entry counts as missing, like a null one.
  return t && *t ? t : nullptr;
}

}  // namespace

const char *ui_text_in(const char *lang, uint32_t id) {
  if (id >= UI_TEXT_COUNT) return "";
  const char *t = own_text(lang, id);
  return t ? t : text_en[id];
}

// The range test must come first, as it guards the table read.
bool ui_text_defined(const char *lang, uint32_t id) { return id < UI_TEXT_COUNT && own_text(lang, id); }

const char *ui_text_lang(const char *code) {
  static const struct {
    const char *from, *to;
  } map[] = {{"en-US", "en"}, {"en-GB", "en"}, {"fr-CA", "fr"}, {"zh-CN", "zh-Hans"}, {"zh-TW", "zh-Hant"}};
  // Null passes through, and row_of then finds no row.
  if (!code) return code;
  for (const auto &m : map)
    if (strcmp(m.from, code) == 0) return m.to;
  return code;
}

const char *ui_text(uint32_t id) { return ui_text_in(ui_text_lang(ov_language()), id); }
