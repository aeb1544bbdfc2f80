// The menu language: KZV_MENU_LANG when it names a row, else the system's interface language,
// chosen again whenever the settings store's version moves.
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "platform/plat_sys.h"
#include "ui/text/ui_text_int.h"

namespace {

// The cache: readers on any thread take either the previous or the new code, both static row
// strings; a reader that sees a new version with the old code merely chooses again later. The
// code is stored before the version.
std::atomic<const char *> g_menu_lang{"en"};
std::atomic<uint32_t> g_menu_seen{~0u};

const char *row_code(const char *code) {
  for (const UiTextRow &r : ui_text_rows)
    if (strcmp(r.lang, code) == 0) return r.lang;
  return nullptr;
}

bool after_base(const char *s, const char *part) { return strstr(s + 2, part) != nullptr; }

const char *from_locale(const char *loc) {
  if (!loc || strlen(loc) < 2) return "en";
  char sep = loc[2];
  if (sep != 0 && sep != '-' && sep != '_') return "en";
  char base[3] = {loc[0], loc[1], 0};
  if (strcmp(base, "pt") == 0) return after_base(loc, "BR") ? "pt-BR" : "pt";
  if (strcmp(base, "es") == 0) {
    if (sep == 0 || loc[3] == 0 || (loc[3] == 'E' && loc[4] == 'S')) return "es";
    return "es-419";
  }
  if (strcmp(base, "zh") == 0) {
    if (after_base(loc, "Hant") || after_base(loc, "TW") || after_base(loc, "HK")) return "zh-Hant";
    return after_base(loc, "MO") ? "zh-Hant" : "zh-Hans";
  }
  const char *r = row_code(base);
  return r ? r : "en";
}

}  // namespace

const char *menu_lang_pick(const char *setting, const char *locale) {
  const char *r = setting && *setting ? row_code(setting) : nullptr;
  // The row's own string, not an equal literal: callers compare and keep the pointer.
  return r ? r : row_code(from_locale(locale));
}

const char *menu_lang(void) {
  uint32_t v = cfg_version();
  if (v == g_menu_seen.load(std::memory_order_relaxed)) return g_menu_lang.load(std::memory_order_relaxed);
  const char *code = menu_lang_pick(cfg_value("KZV_MENU_LANG"), plat_ui_language());
  g_menu_lang.store(code, std::memory_order_relaxed);
  g_menu_seen.store(v, std::memory_order_relaxed);
  return code;
}

const char *menu_text(uint32_t id) { return ui_text_in(menu_lang(), id); }
