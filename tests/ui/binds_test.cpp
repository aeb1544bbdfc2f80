// The bindings page's edits, notes, capture answers and reset, through the settings store.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "input/input_bind.h"
#include "input/input_bind_int.h"
#include "tests/input/bind/bind_test_util.h"
#include "tests/ui/ui_frame.h"
#include "ui/menu/tabs/binds_page.h"
#include "ui/menu/tabs/settings_tabs_int.h"

namespace {

// Drives the bindings page's edit functions and checks what they leave in the settings store, the
// input map and the page's globals for its note and its capture. The store, the map and those
// globals outlive a test, so the fixture resets them before each one. Time is read from g_fake_now
// in nanoseconds, so the five-second limits are tested by choosing numbers instead of waiting.
// Most cases call an edit directly; the last one draws frames, so that the whole controls page
// takes part.
class Binds : public UiFrame {
 protected:
  void SetUp() override {
    UiFrame::SetUp();
    binds_test_forget();
    input_map_reset();
    g_cap = BindCapture{};
    g_note_action = -1;
    g_note_until = 0;
  }
  void TearDown() override {
    cfg_load((dir + "/none.ini").c_str());
    binds_test_forget();
    input_map_reset();
    UiFrame::TearDown();
  }
  // The file is lower-cased so that a search such as "bind_x =" does not depend on how the key was
  // written. A missing file gives an empty string, in which each search finds nothing.
  std::string file() {
    std::ifstream f(ini);
    std::stringstream s;
    s << f.rdbuf();
    std::string t = s.str();
    // The cast keeps bytes above 127 from reaching tolower as negative values, for which it is
    // undefined.
    for (char &c : t) c = (char)tolower((unsigned char)c);
    return t;  // written as sections of lower-case "key = value" lines
  }
  InputMap snap() {
    InputMap m;
    input_map_snapshot(&m);
    return m;
  }
};

// The note names the action that received the key, not the one that lost it. Both end up with a
// setting, because after the move neither list of keys equals its default.
TEST_F(Binds, AKeyTakenFromAnotherActionMovesAndIsNotedForFiveSeconds) {
  const int j = input_key_find("j");
  binds_change(ACT_B, 0, j);
  const int space = input_key_find("space");  // one of A's default keys
  // This replaces the j put in slot 0 just before, and takes space away from A at the same time.
  binds_change(ACT_B, 0, space);
  EXPECT_EQ(g_note_action, ACT_B);
  EXPECT_EQ(g_note_until, g_fake_now + 5000000000ull);
  EXPECT_NE(cfg_get("KZV_BIND_A"), nullptr);  // A lost space
  EXPECT_NE(cfg_get("KZV_BIND_B"), nullptr);
  const InputMap m = snap();
  uint8_t keys[4];
  const int n = input_map_keys_of(&m, ACT_A, keys, 4);
  for (int i = 0; i < n; i++) EXPECT_NE(keys[i], space);
}

// Cells 0 and 1 of an action hold keys and cell 2 holds its pad button. Giving A the button of B
// must hand A's old one to B, so that neither action is left without a button.
TEST_F(Binds, APadButtonOfAnotherActionIsSwapped) {
  const int layout = binds_layout();
  const InputMap before = snap();
  uint8_t a_pad[1], b_pad[1];
  ASSERT_EQ(input_map_pads_of(&before, ACT_A, layout, a_pad, 1), 1);
  ASSERT_EQ(input_map_pads_of(&before, ACT_B, layout, b_pad, 1), 1);
  binds_change(ACT_A, 2, b_pad[0]);
  EXPECT_EQ(g_note_action, ACT_A);
  const InputMap after = snap();
  uint8_t got[1];
  ASSERT_EQ(input_map_pads_of(&after, ACT_A, layout, got, 1), 1);
  EXPECT_EQ(got[0], b_pad[0]);
  ASSERT_EQ(input_map_pads_of(&after, ACT_B, layout, got, 1), 1);
  EXPECT_EQ(got[0], a_pad[0]);
}

// Delete back to the default takes the action's line out of kzv.ini.
TEST_F(Binds, ClearingBackToTheDefaultRemovesTheSettingFromTheFile) {
  const InputMap m = snap();
  uint8_t keys[4];
  const int n = input_map_keys_of(&m, ACT_X, keys, 4);
  ASSERT_GE(n, 1);
  // With two default keys this overwrites the second one; with a single default key it fills an
  // empty slot. The branch below undoes whichever of the two happened.
  binds_change(ACT_X, 1, input_key_find("j"));  // a second key
  ASSERT_EQ(opt_save_tick(1), 0);
  ASSERT_NE(file().find("bind_x ="), std::string::npos) << file();
  if (n >= 2) {
    binds_change(ACT_X, 1, keys[1]);  // the default key back in its slot
  } else {
    // Key code 0 stands for no key, so the slot becomes empty again and the list equals the
    // default.
    binds_change(ACT_X, 1, 0);  // Delete on the added cell
  }
  // The setting leaves the store as soon as the list is back at its default, before the save that
  // takes it out of the file.
  EXPECT_EQ(cfg_get("KZV_BIND_X"), nullptr);
  ASSERT_EQ(opt_save_tick(1), 0);
  EXPECT_EQ(file().find("bind_"), std::string::npos) << file();
}

TEST_F(Binds, CaptureAnswers) {
  struct Case {
    int cell;
    int kind, id;
    uint64_t after_ms;
    bool ends, changes;
  } cases[] = {
      {0, INPUT_CAPTURE_KEY, 10, 100, true, true},
      {0, INPUT_CAPTURE_PAD, 1, 100, true, false},    // a pad button in a key cell ends it unchanged
      {0, INPUT_CAPTURE_CANCEL, 0, 100, true, false},
      {2, INPUT_CAPTURE_KEY, 10, 100, false, false},  // a letter in the pad cell does nothing
      {2, INPUT_CAPTURE_CANCEL, 0, 100, true, false},
      {2, INPUT_CAPTURE_PAD, PAD_LSTICK, 100, true, true},
      {1, INPUT_CAPTURE_NONE, 0, 4999, false, false},
      {1, INPUT_CAPTURE_NONE, 0, 5000, true, false},  // five seconds without an answer
  };
  for (const Case &c : cases) {
    // Each case starts without a setting for Y; otherwise a change made by an earlier case would
    // still be there and count for this one.
    cfg_load((dir + "/none.ini").c_str());
    input_map_reset();
    g_cap = {ACT_Y, c.cell, false, g_fake_now, 0};
    // Milliseconds become nanoseconds: 4999 lies one millisecond before the limit of 5,000,000,000
    // ns and the capture goes on, 5000 reaches it exactly and ends it.
    const uint64_t at = g_fake_now + c.after_ms * 1000000ull;
    binds_capture_step(c.kind, c.id, at);
    SCOPED_TRACE("cell " + std::to_string(c.cell) + " kind " + std::to_string(c.kind));
    EXPECT_EQ(g_cap.done != 0, c.ends);
    EXPECT_EQ(cfg_get("KZV_BIND_Y") != nullptr, c.changes);
  }
}

// The returned 2 is the number of binding settings removed, here those of A and R. Other settings
// such as the volume stay, and the note is cleared to -1, since it would speak of a binding that
// is gone.
TEST_F(Binds, ResetRemovesEveryBindingSetting) {
  binds_change(ACT_A, 0, input_key_find("j"));
  binds_change(ACT_R, 0, input_key_find("k"));
  cfg_set("KZV_VOLUME", "20");
  g_note_action = ACT_A;
  EXPECT_EQ(binds_reset_all(), 2);
  EXPECT_EQ(cfg_get("KZV_BIND_A"), nullptr);
  EXPECT_EQ(cfg_get("KZV_BIND_R"), nullptr);
  EXPECT_STREQ(cfg_get("KZV_VOLUME"), "20");
  EXPECT_EQ(g_note_action, -1);
}

TEST_F(Binds, KeyCellTexts) {
  struct Case {
    const char *key;
    const char *want;
  } cases[] = {{"a", "A"}, {"z", "Z"}, {"f12", "F12"}, {"9", "9"}};
  for (const Case &c : cases) {
    char out[48];
    key_label(input_key_find(c.key), out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.key;
  }
  // The buffer starts with text so that a call that wrote nothing would be noticed. Both code 0
  // and a code outside the known keys must give an empty label.
  char out[48] = "x";
  key_label(0, out, sizeof out);
  EXPECT_STREQ(out, "");
  key_label(96, out, sizeof out);
  EXPECT_STREQ(out, "");
}

// A capture that runs holds back the tab keys; its popup shows while it runs.
TEST_F(Binds, TheControlsPageRunsACaptureAsAModalQuestion) {
  settings_select(TAB_CONTROLS);
  frame([] { settings_page(1.0f, 0); });
  g_cap = {ACT_A, 0, true, g_fake_now, 0};
  EXPECT_TRUE(settings_modal());
  // The E key would normally move to another tab; while the capture runs, the page must stay on
  // the controls.
  ImGui::GetIO().AddKeyEvent(ImGuiKey_E, true);
  frame([] { settings_page(1.0f, 0); });
  ImGui::GetIO().AddKeyEvent(ImGuiKey_E, false);
  EXPECT_EQ(settings_tab_shown(), TAB_CONTROLS);
  g_fake_now += 6000000000ull;  // past five seconds: it ends, then closes 350 ms later
  frame([] { settings_page(1.0f, 0); });
  // The clock has not moved since the frame that ended the capture, so the 350 ms are not over and
  // the popup is still open. The 400 ms added next pass them.
  frame([] { settings_page(1.0f, 0); });
  EXPECT_TRUE(settings_modal());
  g_fake_now += 400000000ull;
  frame([] { settings_page(1.0f, 0); });
  EXPECT_FALSE(settings_modal());
  // After closing, focus goes back to the cell that asked: action A, cell 0.
  EXPECT_EQ(std::string(g_opt.focus_key), "BIND_A#0");
}

}  // namespace
