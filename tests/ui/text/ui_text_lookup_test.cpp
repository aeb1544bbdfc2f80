// Looking texts up by language and id, and choosing the menu language.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/base/cfg.h"
#include "platform/plat_sys.h"
#include "ui/text/ui_text_int.h"

namespace {

TEST(UiTextLookup, EdgeCases) {
  struct Case {
    const char *lang;
    uint32_t id;
    const char *want;  // null: the English text of id
    // True when the language's own row has a text for the id. The fallback to English in
    // ui_text_in does not count, so xx gives "Settings" but false.
    bool defined;
  } cases[] = {
      {"en", UI_TEXT_COUNT, "", false},
      {"ru", UI_TEXT_COUNT, "", false},
      {"en", 0xFFFFFFFFu, "", false},
      {"xx", UI_MENU_TITLE, "Settings", false},
      {nullptr, UI_MENU_TITLE, "Settings", false},
      {"fr", UI_MENU_ADVG_DLSS, nullptr, false},    // left to English in every translation
      {"fr", UI_SWKBD_DEFAULT_NAME, "Joueur", true},
      {"en-US", UI_SWKBD_DEFAULT_NAME, "Player", false},  // no alias mapping here
      {"qq", UI_SWKBD_DEFAULT_NAME, "Player", false},
      {"PT-BR", UI_LAUNCH_PLAY, "Play", false},      // codes compare case-sensitively
      {"pt-BR", UI_LAUNCH_PLAY, "Jogar", true},
      {"en", UI_MENU_LAST_ID, nullptr, true},
  };
  for (const Case &c : cases) {
    // An id out of range must spell out its want, since a null there would index text_en past its
    // end.
    const char *want = c.want ? c.want : text_en[c.id];
    EXPECT_STREQ(ui_text_in(c.lang, c.id), want) << (c.lang ? c.lang : "null") << " " << c.id;
    EXPECT_EQ(ui_text_defined(c.lang, c.id), c.defined) << (c.lang ? c.lang : "null") << " " << c.id;
  }
  EXPECT_STREQ(menu_text(UI_TEXT_COUNT), "");
  EXPECT_STREQ(menu_text(0xFFFFFFFFu), "");
}

TEST(UiTextLookup, ConsoleCodesMapOntoRows) {
  const char *const cases[][2] = {{"en-US", "en"},   {"en-GB", "en"},       {"fr-CA", "fr"},
                                  {"zh-CN", "zh-Hans"}, {"zh-TW", "zh-Hant"}, {"es-419", "es-419"},
                                  {"pt-BR", "pt-BR"},  {"ja", "ja"},          {"xx", "xx"}};
  // A code without a mapping comes back unchanged, as xx does, so the result need not name a row.
  for (const auto &c : cases) EXPECT_STREQ(ui_text_lang(c[0]), c[1]) << c[0];
}

// A null want means that the expected text is looked up in the row through ui_text_in instead of
// being spelled out.
TEST(UiTextLookup, GameLanguageGoesThroughTheConsoleCode) {
  struct Case {
    const char *lang;
    const char *want;
  } cases[] = {{"en-GB", "Player"}, {"de", "Spieler"}, {"zh-TW", nullptr}, {"ca", nullptr}};
  const char *old = getenv("KZV_LANG");
  // Copied before the first setenv, which may invalidate the pointer from getenv. After that, old
  // just tells whether the variable was set.
  std::string saved = old ? old : "";
  for (const Case &c : cases) {
    // The variable changes on each pass with no reset between, so ui_text has to follow it from
    // call to call.
    setenv("KZV_LANG", c.lang, 1);
    // ca is a language the console lacks: the game is told es.
    const char *row = strcmp(c.lang, "ca") == 0 ? "es" : ui_text_lang(c.lang);
    EXPECT_STREQ(ui_text(UI_SWKBD_DEFAULT_NAME), c.want ? c.want : ui_text_in(row, UI_SWKBD_DEFAULT_NAME)) << c.lang;
  }
  if (old) setenv("KZV_LANG", saved.c_str(), 1);
  else unsetenv("KZV_LANG");
}

// A setting counts when it is exactly a row's code; otherwise the locale decides, and English is
// the last resort. So PT-BR is passed over and de-DE gives de. A locale may be split at - or _ but
// not at a dot, so ja.UTF-8 ends at en. The region can choose between rows: es-AR gives es-419,
// zh-HK gives zh-Hant.
TEST(MenuLang, PickFromSettingAndSystemLocale) {
  struct Case {
    const char *setting, *locale, *want;
  } cases[] = {
      {"pt-BR", "de-DE", "pt-BR"},  {"PT-BR", "de-DE", "de"},    {"french", "ja-JP", "ja"},
      {"", "uk-UA", "uk"},          {nullptr, "ca-ES", "ca"},    {"en", "ja", "en"},
      {nullptr, "es-ES", "es"},     {nullptr, "es", "es"},       {nullptr, "es-", "es"},
      {nullptr, "es_ES", "es"},     {nullptr, "es-AR", "es-419"}, {nullptr, "es-MX", "es-419"},
      {nullptr, "es-419", "es-419"}, {nullptr, "zh-HK", "zh-Hant"}, {nullptr, "zh-SG", "zh-Hans"},
      {nullptr, "zh-MO", "zh-Hant"}, {nullptr, "zh-Hant-TW", "zh-Hant"}, {nullptr, "zh_TW", "zh-Hant"},
      {nullptr, "zh", "zh-Hans"},   {nullptr, "pt-PT", "pt"},    {nullptr, "pt_BR", "pt-BR"},
      {nullptr, "pt", "pt"},        {nullptr, "de", "de"},       {nullptr, "fil-PH", "en"},
      {nullptr, "sv-SE", "en"},     {nullptr, "", "en"},         {nullptr, nullptr, "en"},
      {nullptr, "j", "en"},         {nullptr, "ja.UTF-8", "en"}, {nullptr, "th_TH", "th"},
      {nullptr, "JA-jp", "en"},
  };
  for (const Case &c : cases) {
    const char *got = menu_lang_pick(c.setting, c.locale);
    EXPECT_STREQ(got, c.want) << (c.setting ? c.setting : "null") << " " << (c.locale ? c.locale : "null");
    // Always the row's own string, so callers may keep it.
    bool is_row = false;
    // Compares pointers, not characters: an equal string stored elsewhere would fail.
    for (const UiTextRow &r : ui_text_rows) is_row |= r.lang == got;
    EXPECT_TRUE(is_row) << got;
  }
}

// The setting through the store: a change is seen at the next call, nothing has to be told.
TEST(MenuLang, FollowsTheSettingsStore) {
  // An inherited variable would hide the values that cfg_set stores below.
  unsetenv("KZV_MENU_LANG");
  cfg_set("KZV_MENU_LANG", "ko");
  EXPECT_STREQ(menu_lang(), "ko");
  EXPECT_STREQ(menu_text(UI_LAUNCH_PLAY), ui_text_in("ko", UI_LAUNCH_PLAY));
  cfg_set("KZV_MENU_LANG", "uk");
  EXPECT_STREQ(menu_lang(), "uk");
  cfg_set("KZV_MENU_LANG", "nonsense");
  // An unknown setting falls through to the system's language, which differs between machines, so
  // the expected row is computed and not written out.
  EXPECT_STREQ(menu_lang(), menu_lang_pick(nullptr, plat_ui_language()));
  setenv("KZV_MENU_LANG", "th", 1);
  cfg_set("KZV_MENU_LANG", "ko");
  EXPECT_STREQ(menu_lang(), "th");  // the environment outranks kzv.ini
  setenv("KZV_MENU_LANG", "en", 1);
  // Emptying the store must not undo the choice: the environment still gives en.
  cfg_set("KZV_MENU_LANG", "");
  EXPECT_STREQ(menu_lang(), "en");
}

}  // namespace
