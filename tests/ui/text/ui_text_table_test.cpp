// The 21 generated language tables as the runtime sees them.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/text/ui_text_int.h"

namespace {

// The ids every translation leaves to English.
std::set<uint32_t> kept_english() {
  std::set<uint32_t> s;
  // Both ends are included, so range(9, 43) adds 35 ids. The four ranges give 35 + 4 + 15 + 24 =
  // 78, and the seven single ids bring the set to the 85 that a test below checks.
  auto range = [&](uint32_t a, uint32_t b) {
    for (uint32_t i = a; i <= b; ++i) s.insert(i);
  };
  range(9, 43);
  range(88, 91);
  range(97, 111);
  range(566, 589);
  for (uint32_t i : {53u, 68u, 94u, 176u, 177u, 552u, 553u}) s.insert(i);
  return s;
}

// The printf conversions of a text in order ("%%" counts as one).
std::vector<std::string> conversions(const char *t) {
  std::vector<std::string> out;
  for (const char *p = strchr(t, '%'); p; p = strchr(p, '%')) {
    const char *q = p + 1;
    // The pair is taken whole, or its second % would open a conversion of its own. "%.0f%%" thus
    // gives "%.0f" and "%%".
    if (*q == '%') {
      out.emplace_back("%%");
      p = q + 1;
      continue;
    }
    while (*q && strchr("-+ #0123456789.*hlLjzt", *q)) ++q;
    // q stands on the conversion letter, or on the terminator when the text ends first. In that
    // case the rest is taken and p stops at the end instead of stepping past it: "100%" gives "%".
    out.emplace_back(p, *q ? q + 1 : q);
    p = *q ? q + 1 : q;
  }
  return out;
}

TEST(UiTextTable, TwentyOneRowsInTheirOrder) {
  const char *const want[] = {"en", "ja", "fr", "de", "it", "es", "nl", "pt", "pt-BR", "ru", "zh-Hans",
                              "zh-Hant", "ko", "es-419", "ca", "gl", "eu", "pl", "tr", "uk", "th"};
  // Fatal, because the loop below indexes want by row number.
  ASSERT_EQ(UI_TEXT_ROWS, 21);
  for (int r = 0; r < UI_TEXT_ROWS; ++r) EXPECT_STREQ(ui_text_rows[r].lang, want[r]) << r;
  // Row 0 is the English table itself, by address, so the loops over translations start at row 1.
  EXPECT_EQ(ui_text_rows[0].text, text_en);
}

TEST(UiTextTable, EnglishCompleteAndTheSameTextsLeftToEnglishEverywhere) {
  std::set<uint32_t> kept = kept_english();
  ASSERT_EQ(kept.size(), 85u);
  for (uint32_t id = 0; id < UI_TEXT_COUNT; ++id) EXPECT_TRUE(text_en[id] && *text_en[id]) << "en " << id;
  for (int r = 1; r < UI_TEXT_ROWS; ++r) {
    const UiTextRow &row = ui_text_rows[r];
    int own = 0;
    for (uint32_t id = 0; id < UI_TEXT_COUNT; ++id) {
      bool has = row.text[id] && *row.text[id];
      own += has;
      // Fails both ways: on a missing translation and on a text given for an id that is to stay
      // English.
      EXPECT_EQ(has, !kept.count(id)) << row.lang << " " << id;
    }
    // The 515 texts and the 85 left to English make 600 ids. A new text moves one of the two
    // numbers.
    EXPECT_EQ(own, 515) << row.lang;
  }
}

TEST(UiTextTable, LanguageNamesAndConversionsMatchEnglish) {
  for (int r = 1; r < UI_TEXT_ROWS; ++r) {
    const UiTextRow &row = ui_text_rows[r];
    for (uint32_t id = UI_MENU_LANGNAME_EN; id <= UI_MENU_LANGNAME_LAST; ++id)
      EXPECT_STREQ(ui_text_in(row.lang, id), text_en[id]) << row.lang << " " << id;
    // Order counts, because printf takes its arguments by position: a %s where English has %d
    // would read the wrong one.
    for (uint32_t id = 0; id < UI_TEXT_COUNT; ++id)
      if (row.text[id]) EXPECT_EQ(conversions(row.text[id]), conversions(text_en[id])) << row.lang << " " << id;
  }
}

TEST(UiTextTable, TranslationsAreNotEnglishStandIns) {
  // A translation may keep an English word (On, OK, a brand), but not most of its texts.
  for (int r = 1; r < UI_TEXT_ROWS; ++r) {
    const UiTextRow &row = ui_text_rows[r];
    // Language names are left out of this count, as they have to equal English.
    int same = 0;
    for (uint32_t id = 0; id < UI_TEXT_COUNT; ++id)
      if (row.text[id] && (id < UI_MENU_LANGNAME_EN || id > UI_MENU_LANGNAME_LAST))
        same += strcmp(row.text[id], text_en[id]) == 0;
    EXPECT_LT(same, 80) << row.lang << ": " << same << " texts are the English ones";
  }
}

// What the services self-test relies on.
TEST(UiTextTable, TextsTheSelfTestChecks) {
  struct Case {
    const char *lang;
    uint32_t id;
    const char *want;     // exact text, or
    const char *contains;  // a part of it
  } cases[] = {
      {"ru", UI_SWKBD_DEFAULT_NAME, "Игрок", nullptr},
      {"de", UI_SWKBD_DEFAULT_NAME, "Spieler", nullptr},
      {"en", UI_MENU_LANGNAME_RU, "Русский", nullptr},
      {"ru", UI_MENU_OV_GAME_PCT, nullptr, "%.0f%%"},
      {"ru", UI_MENU_OV_MAX_MS, nullptr, "%.1f"},
      {"en", UI_SWKBD_DEFAULT_NAME, "Player", nullptr},
      {"en", UI_MENU_TITLE, "Settings", nullptr},
      {"en", UI_PERF_LINE_FPS_FG, "%.0f/%.0f fps", nullptr},
      {"en", UI_MENU_MENU_LANG_AUTO, "Automatic (from the system)", nullptr},
  };
  for (const Case &c : cases) {
    const char *t = ui_text_in(c.lang, c.id);
    // A case sets one of the two and leaves the other null, which skips its check.
    if (c.want) EXPECT_STREQ(t, c.want) << c.lang << " " << c.id;
    if (c.contains) EXPECT_NE(strstr(t, c.contains), nullptr) << c.lang << " " << c.id << ": " << t;
  }
  // Would fail if ja fell back to English for this id.
  EXPECT_STRNE(ui_text_in("ja", UI_MENU_CONTINUE), text_en[UI_MENU_CONTINUE]);
}

}  // namespace
