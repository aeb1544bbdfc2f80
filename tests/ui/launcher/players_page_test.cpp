// The profiles page in a Dear ImGui context without a GPU, over a profile folder of the test's
// own: a name typed and confirmed makes players/2 (the first player is the profile folder itself,
// number 1) and chooses it, a name of blanks makes nothing,
// removing the chosen profile chooses player 1 first, and player 1 cannot be removed.
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/ui/ui_frame.h"
#include "ui/launcher/launcher_look.h"
#include "ui/launcher/launcher_players.h"
#include "ui/launcher/launcher_players_int.h"

namespace {

namespace fs = std::filesystem;

std::string text_of(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PlayersPage : public UiFrame {
 protected:
  void SetUp() override {
    UiFrame::SetUp();
    unsetenv("KZV_LAUNCHER_PLAYER_NEW");
    unsetenv("KZV_LAUNCHER_PLAYER_PICK");
    base = dir + "/profile";
    fs::remove_all(base);
    fs::create_directories(base);
    launcher_look_palette(true);
    launcher_players_test_reset();
    launcher_players_set_base(base.c_str());
  }
  void TearDown() override {
    launcher_players_test_reset();
    UiFrame::TearDown();
  }
  void draw() {
    frame([] { launcher_players_page(1.0f, 0.0f); });
  }
  // The page body's child window, where its items live.
  ImGuiWindow *body() {
    ImGuiWindow *top = ImGui::FindWindowByName("##test");
    if (!top) return nullptr;
    char name[128];
    snprintf(name, sizeof name, "%s/%s_%08X", top->Name, "##players_body", top->GetID("##players_body"));
    return ImGui::FindWindowByName(name);
  }
  ImGuiID row_item(int row, const char *label) {
    ImGuiWindow *w = body();
    if (!w) return 0;
    const ImGuiID seed = ImHashData(&row, sizeof row, w->ID);
    return ImHashStr(label, 0, seed);
  }
  // Activates an item (a button press, or the keyboard in a text field) over two frames.
  void activate(ImGuiID id) {
    ImGui::ActivateItemByID(id);
    draw();
    draw();
  }
  void type_new(const char *text) {
    draw();
    ImGuiWindow *w = body();
    ASSERT_NE(w, nullptr);
    activate(w->GetID("##new"));
    ImGui::GetIO().AddInputCharactersUTF8(text);
    draw();
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
    draw();
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
    draw();
  }
  std::string base;
};

TEST_F(PlayersPage, ANameTypedAndConfirmedMakesAndChoosesTheProfile) {
  EXPECT_STREQ(launcher_player_name(), "Player");
  type_new("Mika");
  ASSERT_TRUE(fs::exists(base + "/players/2/nickname.txt"));
  EXPECT_EQ(text_of(base + "/players/2/nickname.txt").substr(0, 4), "Mika");
  EXPECT_EQ(stored("KZV_PLAYER"), "2");
  EXPECT_EQ(text_of(ini), "[launcher]\nplayer = 2\n") << "saved at once";
  EXPECT_STREQ(launcher_player_name(), "Mika");
  char d[2048];
  launcher_player_dir(d, sizeof d);
  EXPECT_EQ(std::string(d), base + "/players/2");
}

TEST_F(PlayersPage, ANameOfBlanksMakesNothing) {
  type_new("    ");
  EXPECT_FALSE(fs::exists(base + "/players"));
  EXPECT_EQ(stored("KZV_PLAYER"), "(unset)");
}

TEST_F(PlayersPage, RemovingTheChosenProfileChoosesPlayerOneFirst) {
  type_new("Mika");
  ASSERT_EQ(stored("KZV_PLAYER"), "2");
  activate(row_item(1, "Remove"));
  ASSERT_STREQ(launcher_players_removing(), "2");
  // The confirmation's own Remove button.
  ImGuiWindow *popup = ImGui::FindWindowByName("##player_remove");
  ASSERT_NE(popup, nullptr);
  activate(popup->GetID("Remove"));
  EXPECT_EQ(stored("KZV_PLAYER"), "");
  EXPECT_FALSE(fs::exists(base + "/players/2"));
  EXPECT_TRUE(fs::exists(base + "/players/deleted")) << "the save is kept";
  EXPECT_STREQ(launcher_players_removing(), "");
}

TEST_F(PlayersPage, PlayerOneHasNoRemoveButton) {
  type_new("Mika");
  activate(row_item(0, "Remove"));
  EXPECT_STREQ(launcher_players_removing(), "");
  EXPECT_EQ(ImGui::FindWindowByName("##player_remove"), nullptr);
  // "Play as" on player 1 chooses it.
  activate(row_item(0, "Play as"));
  EXPECT_EQ(stored("KZV_PLAYER"), "");
  EXPECT_STREQ(launcher_player_name(), "Player");
}

}  // namespace
