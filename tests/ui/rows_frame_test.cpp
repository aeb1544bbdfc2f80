// Rows driven by keys in real frames of a Dear ImGui context without a GPU.
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/base/cfg_test_util.h"
#include "tests/ui/file_writes.h"
#include "tests/ui/ui_frame.h"
#include "ui/menu/rows/option_rows.h"

namespace {

using RowsFrame = UiFrame;

// The settings file in lower case: it is written as sections of "key = value" lines.
std::string file_text(const std::string &path) {
  // A file that can't be opened gives an empty string, so a test looking for a missing key should
  // first show that the file had it.
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  std::string t = s.str();
  // tolower is undefined for negative values, hence the cast to unsigned char for bytes above 127.
  for (char &c : t) c = (char)tolower((unsigned char)c);
  return t;
}

const UiTextId kFit[2] = {UI_MENU_PICTURE_FIT_KEEP, UI_MENU_PICTURE_FIT_STRETCH};

// The steps form one sequence: each starts from the value the step before left, so their order
// matters. Left after the wrap to "keep" shows the clamp at the first value.
TEST_F(RowsFrame, ChoiceKeysStepClampAndWrap) {
  auto rows = [] { opt_choice("KZV_PICTURE_FIT", UI_MENU_PICTURE_FIT, kFit, 2, UI_MENU_PICTURE_FIT_DESC, nullptr); };
  opt_focus_first();
  page(rows);
  page(rows);
  struct Step {
    ImGuiKey key;
    const char *want;
  } steps[] = {
      {ImGuiKey_RightArrow, "stretch"},
      {ImGuiKey_RightArrow, "stretch"},  // the last value: right does nothing
      {ImGuiKey_Enter, "keep"},          // activation wraps
      {ImGuiKey_LeftArrow, "keep"},
      {ImGuiKey_GamepadDpadRight, "stretch"},
  };
  for (const Step &s : steps) {
    press(s.key, rows);
    EXPECT_EQ(std::string(cfg_value("KZV_PICTURE_FIT")), s.want) << ImGui::GetKeyName(s.key);
  }
}

// "zoom" has no position in the list, so there is nothing to step from. Even Left, which would
// otherwise move back or stay, picks the first entry.
TEST_F(RowsFrame, AValueOutsideTheListTakesTheFirstOnAnyStep) {
  cfg_set("KZV_PICTURE_FIT", "zoom");
  auto rows = [] { opt_choice("KZV_PICTURE_FIT", UI_MENU_PICTURE_FIT, kFit, 2, UI_MENU_PICTURE_FIT_DESC, nullptr); };
  opt_focus_first();
  page(rows);
  page(rows);
  press(ImGuiKey_LeftArrow, rows);
  EXPECT_STREQ(cfg_value("KZV_PICTURE_FIT"), "keep");
}

TEST_F(RowsFrame, AKeySetInTheEnvironmentLocksItsRow) {
  EnvVar env("KZV_FULLSCREEN", "1");
  // The configuration is loaded again after the variable is set, so that the load sees it.
  cfg_load(ini.c_str());
  auto rows = [] { opt_toggle("KZV_FULLSCREEN", UI_MENU_FULLSCREEN, UI_MENU_FULLSCREEN_DESC, false); };
  opt_focus_first();
  page(rows);
  page(rows);
  for (ImGuiKey k : {ImGuiKey_Enter, ImGuiKey_RightArrow, ImGuiKey_LeftArrow, ImGuiKey_Space}) press(k, rows);
  EXPECT_EQ(stored("KZV_FULLSCREEN"), "1");  // still the environment's
  // The four keys must not even schedule a save; a locked row that set the timer would write the
  // file for no change.
  EXPECT_EQ(g_opt.save_at, 0u);
  // The description names the variable.
  EXPECT_NE(std::string(g_opt.shown).find("KZV_FULLSCREEN"), std::string::npos) << g_opt.shown;
}

// The three labels stand for unset, 0 and 1, in that order. Two steps left from "1" therefore go
// through "0" to the unset state, which has to delete the key and not store an empty value.
TEST_F(RowsFrame, TheUnsetEntryRemovesTheKeyFromTheFile) {
  const UiTextId dyn[3] = {UI_MENU_AUTO, UI_MENU_OFF, UI_MENU_ON};
  auto rows = [&] { opt_choice("KZV_VK_DYN_VERTEX", UI_MENU_VK_DYN_VERTEX, dyn, 3, UI_MENU_VK_DYN_VERTEX_DESC, nullptr); };
  cfg_set("KZV_VK_DYN_VERTEX", "1");
  // The key must be in the file first, or the check at the end would pass without anything having
  // been removed.
  ASSERT_EQ(cfg_save(), 1);
  ASSERT_NE(file_text(ini).find("vk_dyn_vertex ="), std::string::npos);
  opt_focus_first();
  page(rows);
  page(rows);
  press(ImGuiKey_LeftArrow, rows);
  EXPECT_EQ(stored("KZV_VK_DYN_VERTEX"), "0");
  press(ImGuiKey_LeftArrow, rows);
  EXPECT_EQ(stored("KZV_VK_DYN_VERTEX"), "(unset)");
  // With argument 1 the save happens at once: the fake clock hasn't moved since the last key. A
  // result of 0 means nothing is left waiting.
  EXPECT_EQ(opt_save_tick(1), 0);
  EXPECT_EQ(file_text(ini).find("vk_dyn_vertex ="), std::string::npos) << file_text(ini);
}

// Ten changes within 400 ms write kzv.ini once, 400 ms after the last one.
TEST_F(RowsFrame, TenQuickStepsWriteTheFileOnce) {
  // Watching starts before the first key, so that an early write during the ten steps would be
  // counted too.
  FileWrites writes(dir, "kzv.ini");
  ASSERT_TRUE(writes.ok());
  auto rows = [] { opt_slider("KZV_VOLUME", UI_MENU_VOLUME, 0, 100, UI_MENU_VOLUME_DESC, 5, "%.0f %%"); };
  opt_focus_first();
  page(rows);
  page(rows);
  const double start = cfg_double("KZV_VOLUME");
  int pending = 0;
  for (int i = 0; i < 10; i++) {
    press(ImGuiKey_LeftArrow, rows);
    g_fake_now += 30000000ull;  // 30 ms between steps
    // Each tick comes only 30 ms after a change, and each change starts the 400 ms wait afresh, so
    // the save stays pending through all ten steps.
    pending = opt_save_tick(0);
    EXPECT_EQ(pending, 1) << "step " << i;
  }
  // Ten steps of 5 make 50, which needs a starting volume of at least 50 to stay clear of the
  // clamp at 0.
  EXPECT_DOUBLE_EQ(cfg_double("KZV_VOLUME"), start - 50);
  // The loop has already moved the clock 30 ms past the last key, so 369 ms more makes 399.
  g_fake_now += 369000000ull;
  EXPECT_EQ(opt_save_tick(0), 1);  // 399 ms after the last change: still waiting
  g_fake_now += 2000000ull;
  EXPECT_EQ(opt_save_tick(0), 0);
  EXPECT_EQ(opt_save_tick(0), 0);  // nothing more is due
  EXPECT_EQ(writes.count(), 1);
  EXPECT_NE(file_text(ini).find("volume ="), std::string::npos);
}

// The folder in the path doesn't exist, so the write has to fail. Each tick must still return 0,
// or a failing save would be tried again on every frame. The second pass repeats the failure with
// save_logged already set.
TEST_F(RowsFrame, AFailedSaveIsLoggedOnceAndNothingStaysPending) {
  snprintf(cfg_store.ini_path, sizeof cfg_store.ini_path, "%s/no-such-dir/kzv.ini", dir.c_str());
  cfg_set("KZV_VOLUME", "10");
  for (int i = 0; i < 2; i++) {
    opt_save_soon();
    EXPECT_EQ(opt_save_tick(1), 0);
  }
  EXPECT_TRUE(g_opt.save_logged);
  EXPECT_EQ(cfg_last_save_ok(), 0);
}

}  // namespace
