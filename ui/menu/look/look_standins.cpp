// Stand-ins until the language tables are merged in: the
// menu language is the one set (English when none) and every text is the English one.
#include <cstring>

#include "core/base/cfg.h"
#include "ui/menu/look/look_standins.h"
#include "ui/text/ui_text.h"

const char *menu_lang(void) {
  const char *v = cfg_get("KZV_MENU_LANG");
  static const char *const kCodes[] = {"en", "ja", "ko", "zh-Hans", "zh-Hant", "th", "ru"};
  if (v)
    for (const char *c : kCodes)
      if (strcmp(c, v) == 0) return c;
  return "en";
}

const char *ui_text_in(const char *, UiTextId id) { return menu_text(id); }
