// Tab navigation and the reset question, in real frames of a Dear ImGui context without a GPU.
#include <gtest/gtest.h>

#include "tests/ui/ui_frame.h"
#include "ui/menu/rows/pad_icons.h"
#include "ui/menu/tabs/settings_tabs_int.h"

namespace {

// Drives the settings page through whole frames. The tab state lives in globals that outlast a
// test, so SetUp puts it back to the first tab with no question open.
class TabsFrame : public UiFrame {
 protected:
  void SetUp() override {
    UiFrame::SetUp();
    g_tab = 0;
    g_tab_request = -1;
    g_focus_page = -1;
    g_modal = false;
  }
  // Both calls belong to one frame, in this order: the page first, then settings_tabs_done.
  void menu_frame() {
    frame([] {
      settings_page(1.0f, 0);
      settings_tabs_done();
    });
  }
  // Press and release get a frame each. Without the release frame, a second tap of the same key,
  // such as Q twice in a row, would not count as a new press.
  void tap(ImGuiKey k) {
    ImGui::GetIO().AddKeyEvent(k, true);
    menu_frame();
    ImGui::GetIO().AddKeyEvent(k, false);
    menu_frame();
  }
};

// Starts on the first tab, so L1 wraps to the last one and R1 wraps back. Each step goes on from
// the tab the one before reached.
TEST_F(TabsFrame, ShoulderKeysWrapAroundTheTabs) {
  struct Step {
    ImGuiKey key;
    int want;
  } steps[] = {
      {ImGuiKey_GamepadL1, TAB_HACKS}, {ImGuiKey_GamepadR1, TAB_SCREEN}, {ImGuiKey_E, TAB_GRAPHICS},
      {ImGuiKey_Q, TAB_SCREEN},        {ImGuiKey_Q, TAB_HACKS},
  };
  menu_frame();
  for (const Step &s : steps) {
    tap(s.key);
    EXPECT_EQ(settings_tab_shown(), s.want) << ImGui::GetKeyName(s.key);
  }
}

// The question is answered twice: Escape must change nothing, then Right and Enter choose Yes. The
// second opening uses no focus call, which proves that the row got its focus back.
TEST_F(TabsFrame, TheResetQuestionHoldsTheTabsAndEscapeGivesTheFocusBack) {
  cfg_set("KZV_VOLUME", "20");
  cfg_set("KZV_GAME_DIR", "/games/torvale");
  settings_select(TAB_ADVANCED);
  menu_frame();
  opt_focus_key("##reset");
  menu_frame();
  tap(ImGuiKey_Enter);
  EXPECT_TRUE(settings_modal());
  tap(ImGuiKey_E);  // held back while the question is open
  EXPECT_EQ(settings_tab_shown(), TAB_ADVANCED);
  tap(ImGuiKey_Escape);
  menu_frame();
  EXPECT_FALSE(settings_modal());
  EXPECT_STREQ(cfg_get("KZV_VOLUME"), "20");  // No was the answer
  // The reset row took the focus back: Enter opens the question again, and Yes resets.
  tap(ImGuiKey_Enter);
  ASSERT_TRUE(settings_modal());
  tap(ImGuiKey_RightArrow);
  tap(ImGuiKey_Enter);
  menu_frame();
  EXPECT_FALSE(settings_modal());
  EXPECT_EQ(cfg_get("KZV_VOLUME"), nullptr);
  // The reset clears the volume but leaves the game folder alone.
  EXPECT_STREQ(cfg_get("KZV_GAME_DIR"), "/games/torvale");
}

// The flag is set directly, without showing the question. Both leaving the tab and opening the
// menu must clear it, or the tabs would stay locked by a question that isn't on screen.
TEST_F(TabsFrame, TheQuestionIsForgottenOnOtherTabsAndOnOpening) {
  g_modal = true;
  settings_select(TAB_SOUND);
  menu_frame();
  EXPECT_FALSE(settings_modal());
  g_modal = true;
  settings_opened();
  EXPECT_FALSE(settings_modal());
}

// The loops go past both ends of the valid ranges: only kinds 1 and 2 with pads 1 to 16 may draw.
// The vertex count checks the return value against what really went into the draw list, so a
// refused icon must add nothing. It runs inside a frame because GetWindowDrawList needs a current
// window.
TEST_F(TabsFrame, PadIconsOnlyForXboxAndPlayStationButtons) {
  frame([] {
    ImDrawList *dl = ImGui::GetWindowDrawList();
    for (int kind = -1; kind <= 4; kind++) {
      for (int pad = -1; pad <= 17; pad++) {
        const int before = dl->VtxBuffer.Size;
        const bool drew = pad_icon_draw(dl, ImVec2(100, 100), 32, pad, kind);
        const bool want = (kind == 1 || kind == 2) && pad >= 1 && pad <= 16;
        EXPECT_EQ(drew, want) << "kind " << kind << " pad " << pad;
        EXPECT_EQ(dl->VtxBuffer.Size > before, want) << "kind " << kind << " pad " << pad;
      }
    }
  });
}

}  // namespace
