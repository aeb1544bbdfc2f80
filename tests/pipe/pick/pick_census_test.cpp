// The census file of the words seen per shader, and the statistics line of the present thread.
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "platform/plat_file.h"
#include "tests/pipe/pick/pick_world.h"

namespace {

using PickCensus = PickTest;

// A closing newline adds no empty last element, so a header and two rows give exactly three lines.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Only bare pointers are passed on, so both vectors need an entry for each candidate word of the
// shader: two for consts.comp, three for consts.frag.
void observe(GfxShader *s, std::vector<u32> values, std::vector<u8> known) {
  vk_spec_observe(s, values.data(), known.data());
}

// Every 120 presents the file lists each shader seen with its word counts and stable words; it
// is written beside the census path and moved over it.
TEST_F(PickCensus, FileListsEveryShaderWithItsStableWords) {
  // The census has its own switch and must count words with the variant mode off.
  unsetenv("KZV_SPEC");
  std::string path = dir + "/census.tsv";
  setenv("KZV_CB_CENSUS", path.c_str(), 1);
  GfxShader *a = prepared("consts.comp", 70), *b = prepared("consts.frag", 71);
  observe(a, {0, 7}, {1, 1});
  observe(a, {0, 7}, {1, 1});
  observe(b, {0x11, 1, 5}, {1, 1, 1});
  // Word 1 now differs from the first draw and word 2 is unknown once, which leaves word 0 as the
  // only stable word of b.
  observe(b, {0x11, 2, 5}, {1, 1, 0});
  observe(b, {0x11, 3, 5}, {1, 1, 1});
  testing::internal::CaptureStderr();
  EXPECT_TRUE(vk_spec_census_on());
  // None of these frames may write: 0 is a multiple of 120 but does not count, and the others lie
  // beside a multiple.
  for (u64 f : {0, 1, 119, 121, 600 - 1}) vk_spec_frame(f);
  EXPECT_FALSE(plat_file_exists(path.c_str()));
  vk_spec_frame(120);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text_count(log, "vk_spec: KZV_CB_CENSUS: constant words per shader to " + path + " every 120 presents"), 1)
      << log;
  EXPECT_EQ(log.find("vk_spec: frame"), std::string::npos) << log;
  std::string ka = key_hex(gfx_shader_key(a)), kb = key_hex(gfx_shader_key(b));
  std::vector<std::string> got = lines_of(file_text(path));
  ASSERT_EQ(got.size(), 3u) << file_text(path);
  EXPECT_EQ(got[0], "key\tstage\tdraws\twords\tstable\tvaries\tunknown\tstable_words");
  // The fields follow the header. For b that is 3 draws and 3 words, split into 1 stable, 1
  // varying and 1 unknown. Each stable word ends with a space, which the exact comparison needs.
  std::vector<std::string> want = {ka + "\t5\t2\t2\t2\t0\t0\t1:0x40=0 1:0x44=0x7 ",
                                   kb + "\t4\t3\t3\t1\t1\t1\t3:0x10=0x11 "};
  // Rows are compared without regard to their order; the header stays in front, outside the sort.
  std::sort(got.begin() + 1, got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), want);
  EXPECT_FALSE(plat_file_exists((path + ".tmp").c_str()));

  // The next file replaces it.
  observe(a, {0, 8}, {1, 1});
  // Writing a file does not restart the counts: a reaches 3 draws, and its second word, 7 twice
  // and then 8, moves from stable to varying.
  vk_spec_frame(240);
  got = lines_of(file_text(path));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(std::find(got.begin(), got.end(), ka + "\t5\t3\t2\t1\t1\t0\t1:0x40=0 "), got.end()) << file_text(path);
}

TEST_F(PickCensus, OnlyANamedFileTurnsItOn) {
  struct Case {
    const char *value;
    // Unset, empty and exactly "0" mean off; "00" is already a file name.
    int on;
  } cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"c.tsv", 1}, {"00", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // The setting is kept after its first use, so each case has to forget the previous one.
    vk_spec_test_reset();
    if (c.value)
      setenv("KZV_CB_CENSUS", c.value, 1);
    else
      unsetenv("KZV_CB_CENSUS");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vk_spec_census_on(), c.on);
    // The second call must repeat the first answer without the variable, and must not log the line
    // again.
    unsetenv("KZV_CB_CENSUS");
    EXPECT_EQ(vk_spec_census_on(), c.on);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text_count(log, "vk_spec: KZV_CB_CENSUS:"), c.on) << log;
  }
  vk_spec_test_reset();
  // The file name alone has SPEC_PATH_MAX characters, so the path is too long whatever the length
  // of dir.
  setenv("KZV_CB_CENSUS", (dir + "/" + std::string(SPEC_PATH_MAX, 'x')).c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vk_spec_census_on(), 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("vk_spec: KZV_CB_CENSUS: the path is longer than 511 bytes; no census"), std::string::npos) << log;
}

// A file that cannot be written or moved is logged each time and nothing else changes.
TEST_F(PickCensus, FileErrorsAreLoggedEachTime) {
  // A directory that is not empty cannot be replaced by a file, so here the temporary file is
  // written and only the rename fails.
  plat_file_mkdir_p((dir + "/taken/inside").c_str());
  struct Case {
    std::string path, line;
  } cases[] = {
      {dir + "/missing/c.tsv", "vk_spec: cannot write " + dir + "/missing/c.tsv.tmp"},
      {dir + "/taken", "vk_spec: cannot rename " + dir + "/taken.tmp"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    vk_spec_test_reset();
    setenv("KZV_CB_CENSUS", c.path.c_str(), 1);
    GfxShader *s = prepared("consts.comp", 80);
    observe(s, {1, 2}, {1, 1});
    testing::internal::CaptureStderr();
    // Two due frames give two error lines, so the first failure does not turn the census off.
    vk_spec_frame(120);
    vk_spec_frame(240);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text_count(log, c.line), 2) << log;
    EXPECT_TRUE(vk_spec_census_on());
    SpecView v = view(s);
    EXPECT_EQ(v.draws, 1u);
  }
  EXPECT_TRUE(plat_dir_exists((dir + "/taken/inside").c_str()));
}

// Every 600 presents, while the mode is on, one line sums up the variants and the draws since the
// last line.
TEST_F(PickCensus, StatisticsLineEvery600Presents) {
  GfxShader *a = prepared("consts.comp", 90), *b = prepared("consts.comp", 91);
  Reader ra = Reader::stable(2, 4), rb = Reader::stable(2, 4);
  settle(a, 1, ra);
  // One draw is enough for b to count as seen, though it has no variant: hence "1 variants of 2
  // shaders".
  pick(b, 1, rb);
  for (int i = 0; i < 5; ++i) pick(a, 300, ra);
  // The variant was fixed with 5 in this word, so the next three draws miss. That is far below the
  // 256 draws needed before a drop is considered, and the variant stays.
  ra.value[1] = 0;
  for (int i = 0; i < 3; ++i) pick(a, 300, ra);
  ra.value[1] = 5;
  testing::internal::CaptureStderr();
  for (u64 f : {0, 599, 601, 1199}) vk_spec_frame(f);
  std::string quiet = testing::internal::GetCapturedStderr();
  EXPECT_EQ(quiet.find("vk_spec"), std::string::npos) << quiet;
  testing::internal::CaptureStderr();
  vk_spec_frame(600);
  // These two hits are all that the second line may report, as its counts start again after frame
  // 600.
  pick(a, 700, ra);
  pick(a, 700, ra);
  vk_spec_frame(1200);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text_count(log,
                       "vk_spec: frame 600: 1 variants of 2 shaders seen, 0 dropped; last 600 presents 5 draws "
                       "on a variant, 3 on the generic shader after a mismatch\n"),
            1)
      << log;
  EXPECT_EQ(text_count(log,
                       "vk_spec: frame 1200: 1 variants of 2 shaders seen, 0 dropped; last 600 presents 2 draws "
                       "on a variant, 0 on the generic shader after a mismatch\n"),
            1)
      << log;
  // The record's own counts are not reset by the line.
  EXPECT_EQ(view(a).hits, 7u);

  // Without the reset the mode read earlier would stay on and frame 600 would log its line.
  vk_spec_test_reset();
  unsetenv("KZV_SPEC");
  testing::internal::CaptureStderr();
  vk_spec_frame(600);
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("vk_spec"), std::string::npos) << log;
}

}  // namespace
