// KZV_REUSE and its prerequisites, read at the first submission.
#include <cstdlib>
#include <string>

#include "gfx/vk/mem/mirror/vk_mirror.h"
#include "tests/vk/exec/reuse/reuse_rig.h"

namespace {

// No newline at the end, because the check and ab rows append their own tail to this text.
const std::string kOn = "vk_reuse: draws equal to an earlier submission's reuse its packets";
const std::string kNeedsCache = "vk_reuse: KZV_REUSE needs KZV_DRAW_CACHE=1 (its sets outlive the submission): off\n";
const std::string kNotWith = "vk_reuse: not with VRAM mirrors or KZV_REPLAY_PAR yet: off\n";

int cache_on() { return 1; }
int cache_off() { return 0; }

struct ModeCase {
  const char *name;
  const char *value;  // KZV_REUSE, null unset
  int cache;          // the draw cache
  int mirrors;
  const char *par;  // KZV_REPLAY_PAR, null unset
  // The expected ru_on: 0 off, 1 on, 2 check, 3 the B blocks, 4 store.
  int want;
  std::string line;  // the one vk_reuse line, empty for none
};

// GoogleTest finds this by argument lookup and prints the case's name in place of a dump of the
// struct's bytes.
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

class ReuseMode : public ::testing::TestWithParam<ModeCase> {
 protected:
  // The environment and these globals outlive the test, so each is put back before the reset that
  // makes the next test decide afresh.
  void TearDown() override {
    unsetenv("KZV_REUSE");
    unsetenv("KZV_REPLAY_PAR");
    vk_mirror_on = 0;
    ru_draw_cache_fn = nullptr;
    ru_test_reset();
  }
};

TEST_P(ReuseMode, ValueAndLogLine) {
  const ModeCase &c = GetParam();
  ru_test_reset();
  c.value ? setenv("KZV_REUSE", c.value, 1) : unsetenv("KZV_REUSE");
  c.par ? setenv("KZV_REPLAY_PAR", c.par, 1) : unsetenv("KZV_REPLAY_PAR");
  vk_mirror_on = c.mirrors;
  ru_draw_cache_fn = c.cache ? cache_on : cache_off;
  // -1 means not decided yet. Without the reset above, a decision left by an earlier test would
  // stand and the row's settings would go unread.
  EXPECT_EQ(ru_on, -1);
  testing::internal::CaptureStderr();
  ru_submission(nullptr);
  // Read once: a later change is not seen.
  setenv("KZV_REUSE", "check", 1);
  // In the row "one", a second reading would turn ru_on from 1 into 2 and write another line.
  ru_submission(nullptr);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ru_on, c.want);
  // The recorder's slots follow the decision as a plain switch, so modes 2, 3 and 4 give 1 as
  // well.
  EXPECT_EQ(rec_slots_on, c.want ? 1 : 0);
  size_t n = 0;
  // Counts every mention in the log, since the search for the expected text below would not notice
  // an extra message.
  for (size_t at = log.find("vk_reuse"); at != std::string::npos; at = log.find("vk_reuse", at + 1)) n++;
  if (c.line.empty()) {
    EXPECT_EQ(n, 0u) << log;
  } else {
    EXPECT_EQ(n, 1u) << log;
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
}

// A number must fill the whole value: "17" turns reuse on, "1x" does not. A KZV_REPLAY_PAR of "0"
// is no obstacle, and with reuse off a missing prerequisite is not reported. The names become part
// of the test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ReuseMode,
    ::testing::Values(ModeCase{"unset", nullptr, 1, 0, nullptr, 0, ""},
                      ModeCase{"one", "1", 1, 0, nullptr, 1, kOn + "\n"},
                      ModeCase{"number", "17", 1, 0, nullptr, 1, kOn + "\n"},
                      ModeCase{"zero", "0", 1, 0, nullptr, 0, ""},
                      ModeCase{"check", "check", 1, 0, nullptr, 2, kOn + " (check: replayed as well and compared)\n"},
                      ModeCase{"ab", "ab", 1, 0, nullptr, 3, kOn + " in the B blocks (KZV_AB)\n"},
                      ModeCase{"store", "store", 1, 0, nullptr, 4, kOn + "\n"},
                      ModeCase{"garbage", "yes please", 1, 0, nullptr, 0, ""},
                      ModeCase{"number_then_garbage", "1x", 1, 0, nullptr, 0, ""},
                      ModeCase{"draw_cache_off", "1", 0, 0, nullptr, 0, kNeedsCache},
                      ModeCase{"mirrors", "1", 1, 1, nullptr, 0, kNotWith},
                      ModeCase{"parallel_replay", "check", 1, 0, "4", 0, kNotWith},
                      ModeCase{"parallel_replay_zero", "1", 1, 0, "0", 1, kOn + "\n"},
                      ModeCase{"off_needs_nothing", "0", 0, 1, "4", 0, ""}),
    [](const ::testing::TestParamInfo<ModeCase> &i) { return std::string(i.param.name); });

// Generations advance only while reuse is on.
TEST_F(ReuseRig, GenerationsCountSubmissions) {
  // The count is compared with its value at the start, so the test does not depend on what SetUp
  // left in it.
  const u32 g = ru_cur_gen;
  for (int i = 0; i < 3; i++) submission();
  EXPECT_EQ(ru_cur_gen, g + 3);
  mode("0");
  submission();
  EXPECT_EQ(ru_cur_gen, 0u);
}

}  // namespace
