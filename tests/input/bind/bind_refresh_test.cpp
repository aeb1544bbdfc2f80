#include <gtest/gtest.h>

#include <string>

#include "core/base/cfg.h"
#include "tests/input/bind/bind_test_util.h"
#include "tests/support/child.h"

namespace {

// Every test starts from an empty settings store and the defaults.
class BindRefresh : public ::testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }
  void clean() {
    cfg_load((test_dir("bind-refresh") + "/none.ini").c_str());
    binds_test_forget();
    input_map_reset();
  }
  InputMap snap() {
    InputMap m;
    input_map_snapshot(&m);
    return m;
  }
};

TEST_F(BindRefresh, SettingsApplyAndAChangeRebuildsFromTheDefaults) {
  cfg_set("KZV_BIND_A", "key:j");
  cfg_set("KZV_BIND_RSTICK_DOWN", "key:k, pad:south");
  BindLog log;
  InputMap m = snap();
  EXPECT_EQ(keys_text(m, ACT_A), "j");
  EXPECT_EQ(keys_text(m, ACT_RSTICK_DOWN), "k");
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "input: BIND_A = key:j",
                           "input: bind RSTICK_DOWN: ignoring 'pad:south' (expected pad:<name> or "
                           "key:<name>; stick directions take keys only)",
                           "input: BIND_RSTICK_DOWN = key:k, pad:south"}));
  log.lines.clear();
  cfg_set("KZV_BIND_A", "");
  cfg_set("KZV_BIND_B", "key:j");
  m = snap();
  EXPECT_EQ(keys_text(m, ACT_A), "space enter e");
  EXPECT_EQ(keys_text(m, ACT_B), "j");
  EXPECT_EQ(keys_text(m, ACT_RSTICK_DOWN), "k");
  // A settings change that leaves the binding values alone does not rebuild the table.
  log.lines.clear();
  cfg_set("KZV_SOMETHING_ELSE", "1");
  snap();
  EXPECT_TRUE(log.lines.empty());
}

// A long value early in the list must not hide a change to a later one.
TEST_F(BindRefresh, AChangeBehindALongValueIsSeen) {
  std::string long_a = "key:j" + std::string(4100, ' ');
  cfg_set("KZV_BIND_A", long_a.c_str());
  cfg_set("KZV_BIND_B", "key:k");
  EXPECT_EQ(keys_text(snap(), ACT_B), "k");
  cfg_set("KZV_BIND_B", "key:l");
  InputMap m = snap();
  EXPECT_EQ(keys_text(m, ACT_B), "l");
  EXPECT_EQ(keys_text(m, ACT_A), "j");
}

// The same change of a value's far end, past anything the parser reads: applied again too,
// since it is what the user wrote.
TEST_F(BindRefresh, AChangeAtTheFarEndOfAValueIsSeen) {
  std::string v = "key:j" + std::string(5000, ' ');
  cfg_set("KZV_BIND_RSTICK_DOWN", (v + "a").c_str());
  snap();
  BindLog log;
  cfg_set("KZV_BIND_RSTICK_DOWN", (v + "b").c_str());
  snap();
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].rfind("input: BIND_RSTICK_DOWN = key:j ", 0), 0u) << log.lines[0];
}

// The live table: edited by input_map_bind, read under the input lock.
TEST_F(BindRefresh, LiveTableReadsFollowTheBinding) {
  ASSERT_EQ(input_map_bind("a", "key:j, pad:north"), 1);
  auto j = held_keys({"j", "space"});
  uint8_t pd[PAD_COUNT] = {};
  pd[PAD_NORTH] = 1;
  int32_t stick[2];
  plat_mutex_lock(&input_lock);
  uint64_t keys = input_map_buttons(j.data());
  uint64_t pads = input_map_pad_buttons(pd, PAD_LAYOUT_XBOX);
  input_map_stick(held_keys({"w"}).data(), 0, stick);
  plat_mutex_unlock(&input_lock);
  EXPECT_EQ(keys, 1ull << ACT_A);
  EXPECT_EQ(pads, (1ull << ACT_A) | (1ull << ACT_Y));
  EXPECT_EQ(stick[1], 32767);
  input_map_reset();
  EXPECT_EQ(keys_text(snap(), ACT_A), "space enter e");
}

}  // namespace
