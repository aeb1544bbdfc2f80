/*
 * Checks how a language tag turns into a console language code, which tag that choice starts from,
 * which extra text language applies, and how the docked or handheld mode is read. Most tests walk
 * a table of inputs and expected answers and print the failing input. Settings reach the code
 * through environment variables, which EnvVar objects set for each row. The language probe is
 * state shared across tests, so a test that installs one clears it before it ends. The operation
 * mode is held for the life of a process, so each mode case gets its own child.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/plat_sys.h"
#include "sdk/ov/ov_int.h"
#include "sdk/ov/ov_oe.h"
#include "tests/base/cfg_test_util.h"
#include "tests/support/fatal_case.h"

namespace {

struct TagCase {
  const char *tag;
  const char *code;
};

// Without the game's Polish and Thai texts.
const TagCase kTags[] = {
    {"ja-JP", "ja"},      {"de", "de"},           {"it-IT", "it"},       {"nl-BE", "nl"},
    {"ru", "ru"},         {"ko-KR", "ko"},        {"pt-PT", "pt"},       {"pt_br", "pt-BR"},
    {"fr-FR", "fr"},      {"fr-CA", "fr-CA"},     {"es", "es"},          {"es-ES", "es"},
    {"es-MX", "es-419"},  {"es-419", "es-419"},   {"es_us", "es-419"},   {"es-ES-MX", "es-419"},
    {"ca-ES", "es"},      {"gl", "es"},           {"eu-ES", "es"},       {"zh-Hans-TW", "zh-Hant"},
    {"zh-HK", "zh-Hant"}, {"zh_MO", "zh-Hant"},   {"zh-Hant", "zh-Hant"}, {"zh-CN", "zh-Hans"},
    {"zh-Latn-Hant", "zh-Hans"},                  {"zh", "zh-Hans"},     {"en-AU", "en-GB"},
    {"EN_ie", "en-GB"},   {"en-NZ", "en-GB"},     {"en-GB-US", "en-US"}, {"en-US", "en-US"},
    {"th-TH", "en-US"},   {"pl-PL", "en-US"},     {"tr-TR", "en-US"},    {"", "en-US"},
    {"-ES", "en-US"},     {"english-GB", "en-US"}, {"espanolx-MX", "en-US"}, {"ptx-BR", "en-US"},
    {"es-1x9", "es-419"}, {"de-Latn-DE-1996", "de"},
};

// The probe answers 0 for every language, which is why the table expects "pl-PL" and "th-TH" to
// fall back to "en-US".
TEST(CorvelLanguage, MapsTagsToConsoleCodes) {
  ov_set_language_probe([](const char *) { return 0; });
  for (const TagCase &c : kTags) EXPECT_STREQ(corvel_language(c.tag), c.code) << c.tag;
  ov_set_language_probe(nullptr);
}

TEST(CorvelLanguage, PolishAndThaiOnlyWithTheGameTexts) {
  // Static, so that the lambda can use it without a capture and still convert to a plain function
  // pointer.
  static std::string asked;
  // The string outlives the test body, so a repeated run in the same process would otherwise start
  // with the earlier answers.
  asked.clear();
  ov_set_language_probe([](const char *lang) {
    asked += lang;
    asked += ";";
    return 1;
  });
  EXPECT_STREQ(corvel_language("pl-PL"), "pl");
  EXPECT_STREQ(corvel_language("th"), "th");
  EXPECT_STREQ(corvel_language("de-DE"), "de");
  ov_set_language_probe(nullptr);
  // Only the two optional languages are looked up, once each and in call order; "de-DE" is mapped
  // without asking the probe.
  EXPECT_EQ(asked, "pl;th;");
}

struct LocaleCase {
  const char *locale;  // KZV_LOCALE (nullptr: unset)
  const char *menu;    // KZV_MENU_LANG
  const char *tag;     // the tag language choice starts from; nullptr: the user's own locale
};

// A menu language replaces the locale only when it leads to another supported language: "de-DE"
// with "en" gives "en", but "en-AU" with "en" keeps its region, and "tr" or "pl" leaves "fr-FR"
// alone. An unset and an empty locale both fall back to the user's own.
const LocaleCase kLocales[] = {
    {"de-DE", nullptr, "de-DE"}, {"de-DE", "", "de-DE"},  {"de-DE", "en", "en"},
    {"en-AU", "en", "en-AU"},    {"fr-FR", "tr", "fr-FR"}, {"fr-FR", "ja", "ja"},
    {"en-US", "ca", "ca"},       {"fr-FR", "pl", "fr-FR"}, {"fr-FR", "zh-Hant", "zh-Hant"},
    {nullptr, nullptr, nullptr}, {"", nullptr, nullptr},
};

class LocaleTag : public CfgTest {};

TEST_F(LocaleTag, StartsFromTheLocaleAndTakesTheMenuLanguageWhenItDiffers) {
  ov_set_language_probe([](const char *) { return 0; });
  std::string own = *plat_user_locale() ? plat_user_locale() : "en-US";
  for (const LocaleCase &c : kLocales) {
    EnvVar locale("KZV_LOCALE", c.locale), menu("KZV_MENU_LANG", c.menu);
    char buf[85];
    EXPECT_EQ(std::string(locale_tag(buf)), c.tag ? c.tag : own)
        << (c.locale ? c.locale : "(unset)") << " / " << (c.menu ? c.menu : "(unset)");
  }
  ov_set_language_probe(nullptr);
}

// The tag has 6 + 120 = 126 characters, and the 85-byte buffer holds 84 of them plus the
// terminator.
TEST_F(LocaleTag, LongTagIsCutTo84Characters) {
  std::string tag = "de-DE-" + std::string(120, 'x');
  EnvVar locale("KZV_LOCALE", tag.c_str()), menu("KZV_MENU_LANG", nullptr);
  char buf[85];
  // Filled with nonzero bytes so that the terminator must come from locale_tag, not from a zero
  // already in the buffer.
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(std::string(locale_tag(buf)), tag.substr(0, 84));
}

struct TextCase {
  const char *lang;    // KZV_LANG
  const char *locale;  // KZV_LOCALE
  const char *menu;    // KZV_MENU_LANG
  const char *text;    // ov_text_language, nullptr for none
};

// A non-empty KZV_LANG decides alone, so "es" with "ca-ES" gives none, while an empty one lets the
// locale decide. Case and separator don't matter ("GL_es" gives "gl"), but the language part must
// match whole: "cat-ES" gives none.
const TextCase kTexts[] = {
    {"gl", "en-US", nullptr, "gl"},   {"ca", "de-DE", nullptr, "ca"},  {"eu", nullptr, nullptr, "eu"},
    {"es", "ca-ES", nullptr, nullptr}, {"en-US", "gl", nullptr, nullptr}, {"", "eu-ES", nullptr, "eu"},
    {nullptr, "ca", nullptr, "ca"},   {nullptr, "GL_es", nullptr, "gl"}, {nullptr, "cat-ES", nullptr, nullptr},
    {nullptr, "es-ES", nullptr, nullptr}, {nullptr, "c", nullptr, nullptr}, {nullptr, "en-US", "gl", "gl"},
    {nullptr, "ca-ES", "en", nullptr},
};

class TextLanguage : public CfgTest {};

TEST_F(TextLanguage, ComesFromTheGameLanguageOrTheLocale) {
  for (const TextCase &c : kTexts) {
    EnvVar lang("KZV_LANG", c.lang), locale("KZV_LOCALE", c.locale), menu("KZV_MENU_LANG", c.menu);
    const char *got = ov_text_language();
    // EXPECT_STREQ accepts a null expectation only when the result is null too, so an empty string
    // would not pass for "none".
    EXPECT_STREQ(got, c.text) << (c.lang ? c.lang : "(unset)") << " / " << (c.locale ? c.locale : "(unset)")
                              << " / " << (c.menu ? c.menu : "(unset)");
  }
}

struct ModeCase {
  const char *value;  // KZV_OPERATION_MODE, nullptr: unset
  int handheld;
  const char *line;
};

class OperationMode : public CfgTest {};

TEST_F(OperationMode, ReadOnceFromTheSettings) {
  const ModeCase cases[] = {
      {"docked", 0, "[host] oe: operation mode reported to the game: docked (performance boost)\n"},
      {"handheld", 1, "[host] oe: operation mode reported to the game: handheld (performance normal)\n"},
      {nullptr, 0, "[host] oe: operation mode reported to the game: docked (performance boost)\n"},
  };
  for (const ModeCase &c : cases) {
    // The first call fixes the mode for the process, so running the cases in one process would
    // repeat the first answer.
    ChildResult r = run_in_child([&] {
      EnvVar mode("KZV_OPERATION_MODE", c.value);
      int first = ov_handheld();
      // A later change of the setting is not seen: the mode never changes during a run.
      EnvVar changed("KZV_OPERATION_MODE", first ? "docked" : "handheld");
      // Exit code 10 means docked, 11 handheld, and 1 that the second call gave a different
      // answer.
      _exit(ov_handheld() == first ? 10 + first : 1);
    });
    EXPECT_EQ(r.exit_code, 10 + c.handheld) << (c.value ? c.value : "(unset)") << r.output;
    // The whole output is compared, so the line must appear exactly once although ov_handheld is
    // called twice.
    EXPECT_EQ(r.output, c.line);
  }
}

TEST_F(OperationMode, UnknownModeStopsTheProgram) {
  expect_fatal({"Tablet",
                [] {
                  setenv("KZV_OPERATION_MODE", "tablet", 1);
                  ov_handheld();
                },
                "KZV_OPERATION_MODE must be docked or handheld, not 'tablet'"});
}

}  // namespace
