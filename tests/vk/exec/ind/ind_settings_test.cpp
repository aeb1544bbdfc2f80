// The read-back's settings: vertex-tag prefixes, frame ranges, the check address, and what a
// value not of its setting's form does (named in the log, the feature left off).
#include <gtest/gtest.h>

#include "tests/vk/exec/ind/ind_world.h"

namespace {

// Feeds setting strings to the read-back at three depths and checks what comes out. The tag table
// calls the parser directly and compares prefix and mask pairs. The settings table puts the
// strings into the environment, reads the whole configuration with stderr captured, and checks
// both the values and the logged line. The last test goes one step further and counts whether a
// note is taken at a given frame and capture state. The environment and the configuration read
// from it are shared by the process, so each case sets its values through IndSettings, which
// forgets the earlier reading and unsets the names when it goes.
struct TagCase {
  const char *v;
  std::vector<std::pair<u32, u32>> want;  // (prefix, mask)
};
class IndTags : public ::testing::TestWithParam<TagCase> {};

TEST_P(IndTags, PrefixesMatchTheTopDigitsOfTheTag) {
  const TagCase &c = GetParam();
  // Only the first n entries are compared, and n starts at -1 so that a count the parser never
  // wrote cannot pass for a result.
  u32 want[IND_TAGS], mask[IND_TAGS];
  int n = -1;
  const char *why = nullptr;
  ASSERT_TRUE(ind_parse_tags(c.v, want, mask, &n, &why)) << why;
  // Fatal on a mismatch, because the loop below indexes c.want up to n.
  ASSERT_EQ(n, (int)c.want.size());
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(want[i], c.want[i].first) << i;
    EXPECT_EQ(mask[i], c.want[i].second) << i;
  }
}

// Each digit fills four bits from the top, and the mask covers just the digits given: "345"
// becomes 0x34500000 with mask 0xFFF00000. A lone "0" is a real prefix, value 0 with mask
// 0xF0000000, so it selects tags whose top digit is 0 and not every tag. The sixteen-entry row is
// the longest list accepted; the settings table below has one of seventeen that is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, IndTags,
    ::testing::Values(TagCase{"a", {{0xA0000000u, 0xF0000000u}}}, TagCase{"1B2c", {{0x1B2C0000u, 0xFFFF0000u}}},
                      TagCase{"deadbeef", {{0xDEADBEEFu, 0xFFFFFFFFu}}},
                      TagCase{"deadbeef77", {{0xDEADBEEFu, 0xFFFFFFFFu}}},  // digits past the eighth do not count
                      TagCase{"12,345,0", {{0x12000000u, 0xFF000000u}, {0x34500000u, 0xFFF00000u}, {0, 0xF0000000u}}},
                      TagCase{"1,2,3,4,5,6,7,8,9,a,b,c,d,e,f,0", {{0x10000000u, 0xF0000000u}, {0x20000000u, 0xF0000000u},
                                                              {0x30000000u, 0xF0000000u}, {0x40000000u, 0xF0000000u},
                                                              {0x50000000u, 0xF0000000u}, {0x60000000u, 0xF0000000u},
                                                              {0x70000000u, 0xF0000000u}, {0x80000000u, 0xF0000000u},
                                                              {0x90000000u, 0xF0000000u}, {0xA0000000u, 0xF0000000u},
                                                              {0xB0000000u, 0xF0000000u}, {0xC0000000u, 0xF0000000u},
                                                              {0xD0000000u, 0xF0000000u}, {0xE0000000u, 0xF0000000u},
                                                              {0xF0000000u, 0xF0000000u}, {0x00000000u, 0xF0000000u}}}));

// Every setting through the settings as the read-back reads them at its first note.
struct SettingCase {
  // A null leaves the variable unset, while "" sets it to an empty value; the table has both for
  // KZV_IND_READ and expects the same result.
  const char *read, *check, *hash;
  // range is 1 only for the first-last form such as "3-9"; "1" and "cap" turn hashing on with
  // range 0.
  int on, hash_on, range;
  u64 check_addr;
  const char *logged;  // a line the reading logs ("" none of the form "vk: KZV_")
};
class IndSettingValues : public ::testing::TestWithParam<SettingCase> {};

TEST_P(IndSettingValues, BadValuesAreNamedAndLeaveTheirFeatureOff) {
  const SettingCase &c = GetParam();
  IndSettings s;
  // set() also drops the configuration read before, so ind_cfg reads these values afresh. The last
  // two names are listed with null so that values inherited from the shell cannot add to the
  // result or the log.
  s.set({{"KZV_IND_READ", c.read}, {"KZV_IND_CHECK", c.check}, {"KZV_IND_HASH", c.hash},
         {"KZV_IND_CHECK_SETS", nullptr}, {"KZV_IND_DUMP", nullptr}});
  IndCfg got{};
  // The reading itself does the logging, so it has to happen inside the capture.
  const std::string log = ind_logged([&] { got = ind_cfg(); });
  EXPECT_EQ(got.on, c.on);
  EXPECT_EQ(got.hash_on, c.hash_on);
  EXPECT_EQ(got.hash_range, c.range);
  EXPECT_EQ(got.check_addr, c.check_addr);
  // logged is dereferenced here, so a case that expects no complaint gives "" and never null. The
  // search for "vk: KZV_IND" does not trip over the line announcing the read-back, which begins
  // "vk: indirect".
  if (*c.logged) EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  else EXPECT_EQ(log.find("vk: KZV_IND"), std::string::npos) << log;
  // The announcement is also expected when only the check address turned the read-back on and
  // KZV_IND_READ is unset.
  if (c.on) EXPECT_NE(log.find("vk: indirect arguments read back at each pass end (KZV_IND_READ="), std::string::npos);
  else EXPECT_EQ(log.find("read back at each pass end"), std::string::npos);
}

// One bad entry refuses the whole tag list: "12,,34" turns the read-back off although 12 and 34
// are good prefixes. A bad hash or check value costs only its own feature, so "1" with "9-3" still
// reads back. Hashing depends on the read-back, as "0" with hash "1" shows, and a check address
// overrides hash "0". The twenty nines exceed 64 bits and are reported as no range at all, not as
// one that ends too early.
INSTANTIATE_TEST_SUITE_P(
    Table, IndSettingValues,
    ::testing::Values(
        SettingCase{nullptr, nullptr, nullptr, 0, 0, 0, 0, ""}, SettingCase{"", nullptr, nullptr, 0, 0, 0, 0, ""},
        SettingCase{"0", nullptr, "1", 0, 0, 0, 0, ""}, SettingCase{"1", nullptr, nullptr, 1, 0, 0, 0, ""},
        SettingCase{"1", nullptr, "0", 1, 0, 0, 0, ""}, SettingCase{"1", nullptr, "1", 1, 1, 0, 0, ""},
        SettingCase{"1", nullptr, "3-9", 1, 1, 1, 0, ""}, SettingCase{"1", nullptr, "cap", 1, 1, 0, 0, ""},
        SettingCase{"ab,12", nullptr, nullptr, 1, 0, 0, 0, ""},
        // Tag lists that are not lists of hexadecimal prefixes.
        SettingCase{"12,", nullptr, nullptr, 0, 0, 0, 0, "vk: KZV_IND_READ=12,: an empty vertex-tag prefix"},
        SettingCase{",12", nullptr, nullptr, 0, 0, 0, 0, "vk: KZV_IND_READ=,12: an empty vertex-tag prefix"},
        SettingCase{"12,,34", nullptr, nullptr, 0, 0, 0, 0, "an empty vertex-tag prefix"},
        SettingCase{"xyz", nullptr, nullptr, 0, 0, 0, 0, "vk: KZV_IND_READ=xyz: not a list of hexadecimal"},
        SettingCase{"12;34", nullptr, nullptr, 0, 0, 0, 0, "not a list of hexadecimal vertex-tag prefixes"},
        SettingCase{"12 ", nullptr, nullptr, 0, 0, 0, 0, "not a list of hexadecimal vertex-tag prefixes"},
        SettingCase{"1,2,3,4,5,6,7,8,9,a,b,c,d,e,f,0,1", nullptr, nullptr, 0, 0, 0, 0,
                    "more than 16 vertex-tag prefixes; indirect arguments are not read back"},
        // Frame ranges that are not ranges: the read-back stays on, unhashed.
        SettingCase{"1", nullptr, "9-3", 1, 0, 0, 0, "vk: KZV_IND_HASH=9-3: a frame range that ends before it begins"},
        SettingCase{"1", nullptr, "-5", 1, 0, 0, 0, "vk: KZV_IND_HASH=-5: not a frame range"},
        SettingCase{"1", nullptr, "5-", 1, 0, 0, 0, "not a frame range"},
        SettingCase{"1", nullptr, "1-2-3", 1, 0, 0, 0, "not a frame range"},
        SettingCase{"1", nullptr, "a-b", 1, 0, 0, 0, "not a frame range"},
        SettingCase{"1", nullptr, "99999999999999999999-1", 1, 0, 0, 0, "not a frame range"},
        // The check address turns the read-back and hashing on by itself.
        SettingCase{nullptr, "0x8000f000", nullptr, 1, 1, 0, 0x8000F000ull, ""},
        SettingCase{nullptr, "8000f000", "0", 1, 1, 0, 0x8000F000ull, ""},
        SettingCase{nullptr, "0", nullptr, 0, 0, 0, 0, ""},
        SettingCase{nullptr, "zz", nullptr, 0, 0, 0, 0, "vk: KZV_IND_CHECK=zz: not a hexadecimal guest address"},
        SettingCase{nullptr, "12g", nullptr, 0, 0, 0, 0, "KZV_IND_CHECK=12g: not a hexadecimal guest address"},
        SettingCase{"1", "-1", nullptr, 1, 0, 0, 0, "KZV_IND_CHECK=-1: not a hexadecimal guest address"},
        SettingCase{"1", "0x", nullptr, 1, 0, 0, 0, "KZV_IND_CHECK=0x: not a hexadecimal guest address"}));

// Both ends of a range belong to it: with "3-9", frames 3 and 9 are noted, 2 and 10 are not. "cap"
// ignores the frame number and follows the capture state, and "1" notes at any frame.
TEST(IndSettingRange, TheFrameRangeAndTheCaptureConditionLimitWhatIsNoted) {
  struct Case {
    const char *hash;
    u64 frame;
    int capturing;
    int noted;
  };
  const Case cases[] = {{"3-9", 2, 0, 0}, {"3-9", 3, 0, 1}, {"3-9", 9, 0, 1}, {"3-9", 10, 0, 0},
                        {"cap", 5, 0, 0}, {"cap", 5, 1, 1}, {"1", 12345, 0, 1}};
  // Static because the lambdas below capture nothing and can therefore name only variables of
  // static storage.
  static u64 frame;
  static int capturing;
  for (const Case &c : cases) {
    // Made anew for each case: its reset clears the count, without which frame 10 would still show
    // the note taken at frame 9.
    IndSettings s;
    s.set({{"KZV_IND_READ", "1"}, {"KZV_IND_HASH", c.hash}, {"KZV_IND_CHECK", nullptr}});
    frame = c.frame, capturing = c.capturing;
    // Installed after set(), whose reset puts the seams back.
    ind_seams.frame = [] { return frame; };
    vk_ind_cap_busy = [] { return capturing; };
    VkExec ex{};
    // The captured text is dropped; the call only keeps the log out of the test's output.
    ind_logged([&] {
      vk_ind_read_note((VkBuffer)(uintptr_t)0xA1, 0, 64, 20, 1, VK_NULL_HANDLE, 0, 0x11223344, 0, 1, 0, &ex);
    });
    EXPECT_EQ(ind_cur.n, c.noted) << c.hash << " frame " << c.frame << " capturing " << c.capturing;
  }
}

}  // namespace
