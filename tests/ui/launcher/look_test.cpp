// The launcher's animations on a clock of the test's own: the intro holds still without a start
// time, each element starts 80 ms after the one before; a fade draws until its time is over and
// nothing after; the intro moves and fades the vertices it is given.
#include <imgui.h>

#include "tests/ui/ui_frame.h"
#include "ui/launcher/launcher_look.h"
#include "ui/launcher/launcher_look_int.h"

namespace {

double g_now = 100.0;
double now(void) { return g_now; }

class LauncherLook : public UiFrame {
 protected:
  void SetUp() override {
    UiFrame::SetUp();
    launcher_test_clock(now);
    launcher_look_palette(true);
  }
  void TearDown() override {
    launcher_test_clock(nullptr);
    UiFrame::TearDown();
  }
};

TEST_F(LauncherLook, IntroTimes) {
  g_now = 100.0;
  EXPECT_EQ(launcher_intro(0, 5), 1.0f) << "no start time: nothing moves";
  EXPECT_EQ(launcher_intro(-1, 0), 1.0f);
  EXPECT_EQ(launcher_intro(100.0, 0), 0.0f);
  g_now = 100.0 + 0.08 * 3;
  EXPECT_EQ(launcher_intro(100.0, 3), 0.0f) << "element 3 starts 240 ms in";
  EXPECT_GT(launcher_intro(100.0, 2), 0.0f);
  g_now = 100.0 + 0.08 * 8 + 0.35;
  EXPECT_EQ(launcher_intro(100.0, 8), 1.0f);
  EXPECT_EQ(launcher_ease_out(0.5f), 0.875f);
  EXPECT_EQ(launcher_ease_out(-3.0f), 0.0f);
  EXPECT_EQ(launcher_ease_out(7.0f), 1.0f);
}

TEST_F(LauncherLook, FadeDrawsUntilItsTimeIsOver) {
  int during = -1, after = -1;
  bool on_during = false, on_after = true;
  frame([&] {
    ImDrawList *dl = ImGui::GetForegroundDrawList();
    const int v0 = dl->VtxBuffer.Size;
    g_now = 10.05;
    on_during = launcher_fade(dl, 100, 50, g_look_pal.bg, 10.0, 0.15);
    during = dl->VtxBuffer.Size - v0;
    const int v1 = dl->VtxBuffer.Size;
    g_now = 10.15;
    on_after = launcher_fade(dl, 100, 50, g_look_pal.bg, 10.0, 0.15);
    after = dl->VtxBuffer.Size - v1;
  });
  EXPECT_TRUE(on_during);
  EXPECT_GT(during, 0);
  EXPECT_FALSE(on_after);
  EXPECT_EQ(after, 0);
}

TEST_F(LauncherLook, IntroMovesAndFadesTheElementsVertices) {
  frame([&] {
    ImDrawList *dl = ImGui::GetForegroundDrawList();
    dl->AddRectFilled(ImVec2(0, 0), ImVec2(10, 10), IM_COL32(255, 255, 255, 200));
    const int start = dl->VtxBuffer.Size;
    dl->AddRectFilled(ImVec2(0, 20), ImVec2(10, 30), IM_COL32(255, 255, 255, 200));
    launcher_intro_apply(dl, start, 0.5f, 2.0f);
    EXPECT_EQ(dl->VtxBuffer[0].pos.y, 0.0f) << "vertices before the start stay";
    EXPECT_EQ(dl->VtxBuffer[start].pos.y, 20.0f + 12.0f);
    EXPECT_EQ(dl->VtxBuffer[start].col >> IM_COL32_A_SHIFT, 100u);
    EXPECT_EQ(dl->VtxBuffer[0].col >> IM_COL32_A_SHIFT, 200u);
  });
}

}  // namespace
