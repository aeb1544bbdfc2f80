// The menu language from any KZV_MENU_LANG value and any system locale name: always one of the
// rows' own codes, the setting itself when it names a row, and nothing read past either text.
// Input: the setting, a zero byte, the locale (no zero byte: the whole input is the locale).
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/text/ui_text_int.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t n) {
  const char *bytes = reinterpret_cast<const char *>(data);
  const char *zero = static_cast<const char *>(memchr(bytes, 0, n));
  std::string setting = zero ? std::string(bytes, zero) : std::string();
  std::string locale = zero ? std::string(zero + 1, bytes + n) : std::string(bytes, n);
  const char *got = menu_lang_pick(zero ? setting.c_str() : nullptr, locale.c_str());
  const UiTextRow *row = nullptr;
  for (const UiTextRow &r : ui_text_rows)
    if (r.lang == got) row = &r;
  if (!row) abort();
  bool setting_is_row = false;
  for (const UiTextRow &r : ui_text_rows) setting_is_row |= setting == r.lang;
  if (setting_is_row && setting != got) abort();
  // Every id past the table is empty, every id in it has a text.
  if (*ui_text_in(got, UI_TEXT_COUNT) || !*ui_text_in(got, (uint32_t)(locale.size() % UI_TEXT_COUNT))) abort();
  return 0;
}
