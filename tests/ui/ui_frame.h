// A Dear ImGui context without a GPU for the settings pages: frames are laid out and rendered to
// draw data, keys go in as events, and the row clock is the test's own.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "core/base/cfg.h"
#include "core/base/cfg_internal.h"
#include "tests/support/child.h"
#include "ui/menu/rows/option_rows_int.h"

// The clock the rows see: set by the test.
inline uint64_t g_fake_now = 1000000000ull;
inline uint64_t fake_now(void) { return g_fake_now; }

class UiFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    // Texts in English whatever the machine's language.
    setenv("KZV_MENU_LANG", "en", 1);
    dir = test_dir(std::string("Ui.") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ini = dir + "/kzv.ini";
    // The store's one-time start (it reads the program's own files) happens now, not in the
    // middle of a test when a page first asks for the game folder.
    cfg_init();
    snprintf(cfg_store.ini_path, sizeof cfg_store.ini_path, "%s", ini.c_str());
    cfg_set_dmi_dir((dir + "/no-dmi").c_str());
    cfg_load(ini.c_str());
    g_fake_now = 1000000000ull;
    opt_test_clock(fake_now);
    g_opt = OptState{};
    ctx = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    unsigned char *px;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  }
  void TearDown() override {
    ImGui::DestroyContext(ctx);
    opt_test_clock(nullptr);
    cfg_set_dmi_dir(nullptr);
  }
  // One frame with body drawn inside a full-screen window.
  void frame(const std::function<void()> &body) {
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
    ImGui::Render();
  }
  // A page of rows.
  void page(const std::function<void()> &rows) {
    frame([&] {
      opt_begin("##page", 1.0f);
      rows();
      opt_end();
    });
  }
  // Presses and releases a key over two frames of the page.
  void press(ImGuiKey k, const std::function<void()> &rows) {
    ImGui::GetIO().AddKeyEvent(k, true);
    page(rows);
    ImGui::GetIO().AddKeyEvent(k, false);
    page(rows);
  }
  std::string stored(const char *key) {
    const char *v = cfg_get(key);
    return v ? v : "(unset)";
  }

  ImGuiContext *ctx = nullptr;
  std::string dir, ini;
};
