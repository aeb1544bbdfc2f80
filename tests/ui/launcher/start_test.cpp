// The launcher's start-up requests: the test-shot value, the setup-state file's version line and
// the setup asked for by the environment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui/launcher/launcher_start.h"

namespace {

// Checks three parsers on literal input: shot_parse through a table, state_other_version and
// setup_request_parse by direct calls. A shot value has the form at:page:tab:scroll, and parts
// that are missing or unusable fall back to 0, PAGE_MAIN, tab 0 and no scroll. The tests share no
// state.
struct ShotCase {
  const char *value;
  int at;
  Page page;
  int tab;
  bool has_scroll;
  float scroll;
};

class Shots : public ::testing::TestWithParam<ShotCase> {};

TEST_P(Shots, Parsed) {
  const ShotCase &k = GetParam();
  const ShotSpec s = shot_parse(k.value);
  EXPECT_EQ(s.at, k.at);
  EXPECT_EQ(s.page, k.page);
  EXPECT_EQ(s.tab, k.tab);
  // Tells a scroll of 0 from none given: "-2" is clamped to 0 and counts as given, while "nan" and
  // "x" do not count. At the other end 7 becomes 1.
  EXPECT_EQ(s.has_scroll, k.has_scroll);
  EXPECT_FLOAT_EQ(s.scroll, k.scroll);
}

// A page name may be shortened but not lengthened: "set" finds PAGE_SETTINGS, "playersx" falls
// back to PAGE_MAIN. A bad first part does not stop the rest, as "x:files" still gives PAGE_FILES.
INSTANTIATE_TEST_SUITE_P(Table, Shots,
                         ::testing::Values(ShotCase{nullptr, 0, PAGE_MAIN, 0, false, 0},
                                           ShotCase{"", 0, PAGE_MAIN, 0, false, 0},
                                           ShotCase{"3", 3, PAGE_MAIN, 0, false, 0},
                                           ShotCase{"3:settings:2", 3, PAGE_SETTINGS, 2, false, 0},
                                           ShotCase{"5:set:4:0.5", 5, PAGE_SETTINGS, 4, true, 0.5f},
                                           ShotCase{"5:files", 5, PAGE_FILES, 0, false, 0},
                                           ShotCase{"5:mods:", 5, PAGE_MODS, 0, false, 0},
                                           ShotCase{"5:players", 5, PAGE_PLAYERS, 0, false, 0},
                                           ShotCase{"5:playersx", 5, PAGE_MAIN, 0, false, 0},
                                           ShotCase{"5:main", 5, PAGE_MAIN, 0, false, 0},
                                           ShotCase{"5::1", 5, PAGE_MAIN, 1, false, 0},
                                           ShotCase{"5:settings:1:7", 5, PAGE_SETTINGS, 1, true, 1.0f},
                                           ShotCase{"5:settings:1:-2", 5, PAGE_SETTINGS, 1, true, 0.0f},
                                           ShotCase{"5:settings:1:nan", 5, PAGE_SETTINGS, 1, false, 0},
                                           ShotCase{"5:settings:1:x", 5, PAGE_SETTINGS, 1, false, 0},
                                           ShotCase{"x:files", 0, PAGE_FILES, 0, false, 0}));

TEST(StateFile, OtherVersionWhenThePortLineIsMissing) {
  const std::string ours = "{\n  \"source\": \"/games/copy\",\n  \"port\": \"0.9.1\",\n  \"steps\": []\n}\n";
  EXPECT_FALSE(state_other_version(ours.data(), ours.size(), "0.9.1"));
  EXPECT_TRUE(state_other_version(ours.data(), ours.size(), "0.9.2"));
  // "0.9" is the start of the stored "0.9.1" and must still differ, so the closing quote has to
  // take part in the match.
  EXPECT_TRUE(state_other_version(ours.data(), ours.size(), "0.9"));
  const std::string spaced = "{\"port\":\"0.9.1\"}";
  EXPECT_TRUE(state_other_version(spaced.data(), spaced.size(), "0.9.1")) << "only the writer's own spelling counts";
  EXPECT_TRUE(state_other_version("", 0, "0.9.1"));
  EXPECT_TRUE(state_other_version(nullptr, 0, "0.9.1")) << "an empty file's text";
  // Only the bytes given are searched (the launcher reads the first 16383).
  EXPECT_TRUE(state_other_version(ours.data(), ours.find("\"port\"") + 5, "0.9.1"));
  const char with_zeros[] = "\0\0\"port\": \"0.9.1\"";
  // The length is passed because the text starts with zero bytes, which would end a plain C string
  // at once; the 1 taken off is the literal's own terminator.
  const std::string zeros(with_zeros, sizeof with_zeros - 1);
  EXPECT_FALSE(state_other_version(zeros.data(), zeros.size(), "0.9.1")) << "a zero byte before the line";
}

TEST(SetupRequest, LinkSuffixAndLength) {
  char src[1024];
  // Neither 0 nor 1, so the 0 expected below proves that the call wrote it.
  int link = -1;
  setup_request_parse("/games/copy.xci", src, sizeof src, &link);
  EXPECT_STREQ(src, "/games/copy.xci");
  EXPECT_EQ(link, 0);
  // The suffix is cut from the path and reported through link instead.
  setup_request_parse("/games/copy:link", src, sizeof src, &link);
  EXPECT_STREQ(src, "/games/copy");
  EXPECT_EQ(link, 1);
  const std::string longer(2000, 'a');
  // 2000 letters are cut to 1023 plus the terminator. link still holds 1 from the call before, so
  // this also shows that it is reset.
  setup_request_parse(longer.c_str(), src, sizeof src, &link);
  EXPECT_EQ(strlen(src), 1023u);
  EXPECT_EQ(link, 0);
}

}  // namespace
