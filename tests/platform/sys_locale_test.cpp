/*
 * Checks how POSIX locale names become language tags, first by direct conversion, then through the
 * interface language and format locale that a process takes from its environment. Those two values
 * are read once per process, so each set of variables gets a child process of its own, which
 * prints the pair for the parent to compare.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/sys/posix_sys_int.h"
#include "tests/support/child.h"

TEST(SysLocale, PosixNamesBecomeTags) {
  struct Case {
    const char *posix, *tag;
  };
  const Case cases[] = {
      {"pt_BR.UTF-8", "pt-BR"},    {"de", "de"},
      {"zh_TW.Big5", "zh-TW"},     {"de_DE@euro", "de-DE"},
      {"sr_RS@latin", "sr-Latn-RS"}, {"sr_RS.UTF-8@latin", "sr-Latn-RS"},
      {"uz_UZ@cyrillic", "uz-Cyrl-UZ"}, {"ca_ES@valencia", "ca-ES"},
      {"C", nullptr},              {"C.UTF-8", nullptr},
      {"POSIX", nullptr},          {"", nullptr},
      {"1x_YY", nullptr},          {"en_U$", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.posix);
    // Filled beforehand, so a conversion that reports success without writing fails the
    // comparison.
    char out[85] = "junk";
    int ok = plat_locale_tag(c.posix, out, sizeof out);
    EXPECT_EQ(ok, c.tag ? 1 : 0);
    if (c.tag) EXPECT_STREQ(out, c.tag);
  }
  // "pt-BR" needs six bytes with its terminator, one more than this holds.
  char small[5];
  EXPECT_EQ(plat_locale_tag("pt_BR", small, sizeof small), 0);
}

namespace {

// The interface language and the regional-format locale, "ui|locale", of a process with exactly
// the given locale variables.
std::string locale_of(const std::vector<std::pair<const char *, const char *>> &vars) {
  ChildResult r = run_in_child([&] {
    // Cleared first, so that the variables of whoever runs the tests cannot reach the result.
    for (const char *v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_TIME", "LANG"}) unsetenv(v);
    for (auto &[name, value] : vars) setenv(name, value, 1);
    std::string first = std::string(plat_ui_language()) + "|" + plat_user_locale();
    // Read once: later changes of the environment do not show.
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    std::string second = std::string(plat_ui_language()) + "|" + plat_user_locale();
    printf("%s", first == second ? first.c_str() : "changed");
  });
  return r.exit_code == 0 ? r.output : "child failed";
}

}  // namespace

TEST(SysLocale, LanguageAndFormatsComeFromTheirCategories) {
  EXPECT_EQ(locale_of({{"LANG", "pt_BR.UTF-8"}}), "pt-BR|pt-BR");
  EXPECT_EQ(locale_of({{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}}),
            "ja-JP|de-DE");
  EXPECT_EQ(locale_of({{"LANG", "en_US.UTF-8"}, {"LC_ALL", "es_MX.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}}),
            "es-MX|es-MX");
  // An empty LC_ALL counts as unset, so LANG decides.
  EXPECT_EQ(locale_of({{"LANG", "en_US.UTF-8"}, {"LC_ALL", ""}}), "en-US|en-US");
  // LANGUAGE gives its first entry to the interface language only; the formats stay with LANG.
  EXPECT_EQ(locale_of({{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_TW:en"}}), "zh-TW|en-US");
  // The preferred-languages list does not count while messages are in the C locale.
  EXPECT_EQ(locale_of({{"LANG", "C.UTF-8"}, {"LANGUAGE", "zh_TW"}}), "|");
  EXPECT_EQ(locale_of({}), "|");
}
