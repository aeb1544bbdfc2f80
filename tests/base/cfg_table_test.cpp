/*
 * Checks the static settings tables against one another and pins their sizes, order and lookup
 * rules. A key may be known without having a section or a row, and the typed readers depend on the
 * row. The lookups differ in how strict they are: cfg_meta takes a key in any case and with the
 * prefix, while cfg_is_known and cfg_section_of compare it as given.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "core/base/cfg_internal.h"

namespace {

// The counts are of distinct keys, so a duplicate lowers them, and adding or removing an entry
// means changing them here. With 98 rows, 3 of them without a section, 95 of the 120 keys with a
// section have a row and 25 do not.
TEST(CfgTable, HasItsRowsKnownKeysAndSections) {
  std::set<std::string> rows, known, sectioned;
  for (const CfgMeta &m : cfg_metas) rows.insert(m.key);
  for (const char *k : cfg_known) known.insert(k);
  for (const CfgSection &s : cfg_sections) sectioned.insert(s.key);
  EXPECT_EQ(rows.size(), 98u);
  EXPECT_EQ(known.size(), 236u);
  EXPECT_EQ(sectioned.size(), 120u);
  for (const std::string &k : rows) EXPECT_TRUE(known.count(k)) << k;
  for (const std::string &k : sectioned) EXPECT_TRUE(known.count(k)) << k;
  std::set<std::string> without_section;
  for (const std::string &k : rows)
    if (!sectioned.count(k)) without_section.insert(k);
  EXPECT_EQ(without_section, (std::set<std::string>{"ZSTD_NATIVE", "ZSTD_CHECK", "NV_SKIP22"}));
}

TEST(CfgTable, SectionsAreTheFilesGroups) {
  std::set<std::string> names;
  for (const CfgSection &s : cfg_sections) names.insert(s.section);
  EXPECT_EQ(names, (std::set<std::string>{"display", "graphics", "language", "audio", "input",
                                          "performance", "diagnostics", "hacks", "launcher"}));
  EXPECT_STREQ(cfg_section_of("BIND_A"), "input");
  EXPECT_STREQ(cfg_section_of("PLAYER"), "launcher");
  EXPECT_STREQ(cfg_section_of("COLOR_GAMMA"), "display");
  EXPECT_EQ(cfg_section_of("ZSTD_CHECK"), nullptr);
  EXPECT_EQ(cfg_section_of("bind_a"), nullptr);  // callers pass normalised keys
}

TEST(CfgTable, RowsByIndexAndByKey) {
  ASSERT_NE(cfg_meta_at(0), nullptr);
  EXPECT_STREQ(cfg_meta_at(0)->key, "FULLSCREEN");
  ASSERT_NE(cfg_meta_at(93), nullptr);
  EXPECT_STREQ(cfg_meta_at(93)->key, "QUICK_RACE");
  EXPECT_STREQ(cfg_meta_at(97)->key, "FG_DUMP_DIR");
  // Valid indices run from 0 to 97; one past either end gives null, so a caller can walk the rows
  // until null.
  EXPECT_EQ(cfg_meta_at(98), nullptr);
  EXPECT_EQ(cfg_meta_at(-1), nullptr);
  for (const char *k : {"sharpness", "KZV_SHARPNESS", "kzv_Sharpness", "Sharpness"}) {
    const CfgMeta *m = cfg_meta(k);
    ASSERT_NE(m, nullptr) << k;
    EXPECT_STREQ(m->key, "SHARPNESS");
    EXPECT_STREQ(m->def, "80");
    EXPECT_STREQ(m->values, "0..100");
    EXPECT_EQ(m->live, 1);
  }
  // Known keys can lack a row, and then the answer is null just as for an empty or null key.
  EXPECT_EQ(cfg_meta("BIND_A"), nullptr);
  EXPECT_EQ(cfg_meta("PLAYER"), nullptr);
  EXPECT_EQ(cfg_meta(""), nullptr);
  EXPECT_EQ(cfg_meta(nullptr), nullptr);
  const CfgMeta *lang = cfg_meta("LANG");
  // An empty default is an empty string, not null. A null in values, as for WINDOW_SIZE, means the
  // row names no range or list.
  EXPECT_STREQ(lang->def, "");
  EXPECT_EQ(lang->live, 0);
  EXPECT_EQ(cfg_meta("WINDOW_SIZE")->values, nullptr);
}

TEST(CfgTable, KnownKeysAreExact) {
  EXPECT_TRUE(cfg_is_known("BIND_XF"));
  EXPECT_TRUE(cfg_is_known("REEXEC"));
  EXPECT_TRUE(cfg_is_known("SPIN"));
  EXPECT_FALSE(cfg_is_known("RB_EXTRA_MIB"));
  EXPECT_FALSE(cfg_is_known("LAZY_COMMIT"));
  EXPECT_FALSE(cfg_is_known("fps"));
}

TEST(CfgTable, NormKeyUpperCasesAndDropsThePrefix) {
  char a[] = "kzv_fps", b[] = "fps", c[] = "KZVX";
  EXPECT_STREQ(norm_key(a), "FPS");
  EXPECT_STREQ(norm_key(b), "FPS");
  // The prefix includes the underscore, so KZVX stays whole. A lower-case prefix is dropped here,
  // though cfg_set ignores keys that have one.
  EXPECT_STREQ(norm_key(c), "KZVX");
}

TEST(CfgTable, DefaultsAreAmongTheirValues) {
  int walked = 0;
  for (const CfgMeta &m : cfg_metas) {
    if (!*m.def || !m.values) continue;
    walked++;
    std::string values = m.values;
    // Two dots mark a range: for SHARPNESS, "0..100" splits into 0 and 100, and the default 80
    // must lie between them, ends included.
    size_t dots = values.find("..");
    if (dots != std::string::npos) {
      double d = strtod(m.def, nullptr);
      EXPECT_GE(d, strtod(values.substr(0, dots).c_str(), nullptr)) << m.key;
      EXPECT_LE(d, strtod(values.substr(dots + 2).c_str(), nullptr)) << m.key;
    } else {
      // Bars around both texts force a match on a whole entry: with "a|bc", the default "b" is not
      // found, since "|b|" is not in "|a|bc|".
      EXPECT_NE(("|" + values + "|").find(std::string("|") + m.def + "|"), std::string::npos) << m.key;
    }
  }
  // Rows without a default or without values are skipped, so this keeps the test from passing with
  // hardly a row checked.
  EXPECT_GE(walked, 60);
}

}  // namespace
