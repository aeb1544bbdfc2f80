// --probe-services: the UI text catalog in its 21 languages and the menu language setting.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/base/cfg.h"
#include "platform/plat_sys.h"
#include "probes/ov_probe_int.h"
#include "ui/text/ui_text.h"

namespace ovp {

namespace {

// The summary line in cases_ui_texts gives the number of languages as a literal, so a change to
// this list must be carried there.
const char *const kLangs[] = {"en", "ja", "fr", "de", "it", "es", "nl", "pt", "pt-BR", "ru", "zh-Hans",
                              "zh-Hant", "ko", "es-419", "ca", "gl", "eu", "pl", "tr", "uk", "th"};

void catalog() {
  // A translation leaves some texts to English, so "has a text" is what the lookup gives.
  for (const char *lang : kLangs)
    for (uint32_t id = UI_MENU_FIRST; id <= UI_MENU_LAST_ID; ++id)
      check(*ui_text_in(lang, id) != 0, "menu text id %u lacks %s", id, lang);
  // The lookup must answer an unknown id with an empty string, not null, since the result is
  // dereferenced here.
  check(!ui_text_defined("en", UI_TEXT_COUNT) && *ui_text_in("ru", UI_TEXT_COUNT) == 0,
        "an id past the catalog gives text");
  check(strcmp(ui_text_in("ja", UI_MENU_CONTINUE), ui_text_in("en", UI_MENU_CONTINUE)) != 0,
        "ja menu text is English");
  check(strcmp(ui_text_in("ru", UI_SWKBD_DEFAULT_NAME), "Игрок") == 0 &&
            strcmp(ui_text_in("de", UI_SWKBD_DEFAULT_NAME), "Spieler") == 0,
        "keyboard texts changed");
  for (const char *lang : kLangs) {
    // A language's name is written the same way in every catalog, so the English one serves as the
    // reference for the others.
    if (strcmp(lang, "en") == 0) continue;
    for (uint32_t id = UI_MENU_LANGNAME_EN; id <= UI_MENU_LANGNAME_LAST; ++id)
      check(strcmp(ui_text_in(lang, id), ui_text_in("en", id)) == 0, "language name %u differs in %s", id, lang);
  }
  check(strcmp(ui_text_in("en", UI_MENU_LANGNAME_RU), "Русский") == 0, "Russian is not shown as Russian");
  // These texts carry printf conversions, and a translation has to keep them exactly.
  check(strstr(ui_text_in("ru", UI_MENU_OV_GAME_PCT), "%.0f%%") && strstr(ui_text_in("ru", UI_MENU_OV_MAX_MS), "%.1f"),
        "overlay format lost its conversion");
}

void menu_language() {
  // The store's value must decide, so the environment's is set aside for the group.
  const char *env = getenv("KZV_MENU_LANG");
  // Copied, because changing the environment may invalidate the pointer from getenv; had_env keeps
  // an unset variable apart from an empty one.
  std::string saved_env = env ? env : "";
  bool had_env = env != nullptr;
  setenv_or_clear("KZV_MENU_LANG", nullptr);
  const char *stored = cfg_get("KZV_MENU_LANG");
  std::string saved = stored ? stored : "";
  bool had_stored = stored != nullptr;

  for (const char *lang : kLangs) {
    cfg_set("KZV_MENU_LANG", lang);
    check(menu_text(UI_LAUNCH_PLAY) == ui_text_in(lang, UI_LAUNCH_PLAY), "menu_text ignores MENU_LANG=%s", lang);
  }
  // With an empty setting menu_lang() chooses the language, and menu_text has to follow the same
  // choice.
  cfg_set("KZV_MENU_LANG", "");
  check(menu_text(UI_LAUNCH_PLAY) == ui_text_in(menu_lang(), UI_LAUNCH_PLAY), "menu_text auto differs from menu_lang");
  printf("  menu language with the system's %s: %s\n", plat_ui_language(), menu_lang());

  // A setting that was absent is reset rather than set to an empty string, so the store ends as it
  // began.
  if (had_stored) {
    cfg_set("KZV_MENU_LANG", saved.c_str());
  } else {
    const char *key = "KZV_MENU_LANG";
    cfg_reset(&key, 1);
  }
  // Without a saved value nothing is left to do, as the variable was already cleared above.
  if (had_env) setenv_or_clear("KZV_MENU_LANG", saved_env.c_str());
}

}  // namespace

void cases_ui_texts(void) {
  // The failure count runs across groups, so only its growth from here tells whether this one
  // passed.
  int before = failures();
  catalog();
  menu_language();
  printf("ui texts: 21 languages, ids 1 to %d, language names, overlay formats and the menu language: %s\n",
         (int)UI_MENU_LAST_ID, failures() == before ? "ok" : "FAILED");
}

}  // namespace ovp
