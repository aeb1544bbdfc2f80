// The tab navigation shared by the menu (one page) and the launcher (a tab bar).
#include <imgui.h>

#include <cstdio>

#include "ui/menu/rows/option_rows.h"
#include "ui/menu/tabs/binds_page.h"
#include "ui/menu/tabs/settings_tabs_int.h"
#include "ui/text/ui_text.h"

// Turns tab requests and shoulder keys into the page that is drawn. A request waits in
// g_tab_request until the next draw: settings_page switches to it at once, while settings_tabs
// hands it to ImGui as a selection flag. g_focus_page remembers which page still owes its first
// row the focus and is cleared once that is given. Both hosts draw through draw_page, and an open
// question blocks the shoulder keys.
int g_tab = 0, g_tab_request = -1, g_focus_page = -1;
bool g_modal = false;

namespace {

const UiTextId kTabNames[TAB_COUNT] = {UI_MENU_TAB_SCREEN,  UI_MENU_TAB_GRAPHICS, UI_MENU_TAB_ADV_GRAPHICS,
                                       UI_MENU_TAB_GAME,    UI_MENU_TAB_SOUND,    UI_MENU_TAB_CONTROLS,
                                       UI_MENU_TAB_MENU,    UI_MENU_TAB_ADVANCED, UI_MENU_TAB_HACKS};
const char *const kPageIds[TAB_COUNT] = {"##screen", "##graphics", "##advgraphics", "##game", "##sound",
                                         "##controls", "##menu", "##advanced", "##hacks"};

// The shoulder keys: +1 next, -1 previous, 0 none.
int shoulder(void) {
  // Key repeat is off, so holding a key moves one tab only.
  if (ImGui::IsKeyPressed(ImGuiKey_GamepadR1, false) || ImGui::IsKeyPressed(ImGuiKey_E, false)) return 1;
  if (ImGui::IsKeyPressed(ImGuiKey_GamepadL1, false) || ImGui::IsKeyPressed(ImGuiKey_Q, false)) return -1;
  return 0;
}

void draw_page(int tab, float s) {
  opt_begin(kPageIds[tab], s);
  switch (tab) {
    case TAB_SCREEN: page_screen(s); break;
    case TAB_GRAPHICS: page_graphics(s); break;
    case TAB_ADV_GRAPHICS: page_adv_graphics(s); break;
    case TAB_GAME: page_game(s); break;
    case TAB_SOUND: page_sound(s); break;
    case TAB_CONTROLS: page_controls(s); break;
    case TAB_MENU: page_menu(s); break;
    case TAB_ADVANCED: page_advanced(s); break;
    default: page_hacks(s); break;
  }
  opt_end();
  if (tab == TAB_CONTROLS) binds_after_page();
}

}  // namespace

void settings_select(int tab) {
  if (tab >= 0 && tab < TAB_COUNT) g_tab_request = tab;
}

void settings_opened(void) {
  // Takes a pending request into account, so the focus goes to the tab about to be drawn and not
  // to the one it replaces.
  g_focus_page = settings_tab_shown();
  g_modal = false;
}

bool settings_modal(void) { return g_modal || binds_modal(); }

const char *settings_tab_label(int tab) {
  return tab >= 0 && tab < TAB_COUNT ? menu_text(kTabNames[tab]) : "";
}

int settings_tab_shown(void) { return g_tab_request >= 0 ? g_tab_request : g_tab; }

void settings_tabs_done(void) {
  // Only the Advanced page refreshes g_modal, so a true value left behind on another tab would
  // keep the shoulder keys blocked.
  if (g_tab != TAB_ADVANCED) g_modal = false;
}

void settings_page(float scale, float bottom) {
  if (!settings_modal()) {
    const int d = shoulder();
    // Adding TAB_COUNT - 1 steps back without a negative remainder: from tab 0, (0 + 8) % 9 gives
    // 8, the last tab.
    if (d) g_tab_request = (g_tab + (d > 0 ? 1 : TAB_COUNT - 1)) % TAB_COUNT;
  }
  if (g_tab_request >= 0) {
    g_tab = g_tab_request;
    g_tab_request = -1;
    opt_focus_first();
    if (g_focus_page == g_tab) g_focus_page = -1;
  } else if (g_focus_page == g_tab) {
    opt_focus_first();
    g_focus_page = -1;
  }
  opt_reserve_bottom(bottom);
  draw_page(g_tab, scale);
}

void settings_tabs(float scale, float bottom) {
  if (!settings_modal()) {
    const int d = shoulder();
    if (d) {
      g_tab_request = (g_tab + (d > 0 ? 1 : TAB_COUNT - 1)) % TAB_COUNT;
      g_focus_page = g_tab_request;
    }
  }
  if (g_tab_request >= 0) g_focus_page = g_tab_request;
  if (ImGui::BeginTabBar("##tabs", ImGuiTabBarFlags_NoTabListScrollingButtons)) {
    for (int i = 0; i < TAB_COUNT; i++) {
      char label[160];
      // ImGui builds the id from "###" onward, so a tab keeps its identity when the language
      // changes its label.
      snprintf(label, sizeof label, "  %s  ###tab%d", settings_tab_label(i), i);
      const ImGuiTabItemFlags f = g_tab_request == i ? ImGuiTabItemFlags_SetSelected : 0;
      if (!ImGui::BeginTabItem(label, nullptr, f)) continue;
      g_tab = i;
      // The launcher has no rows for the Advanced graphics tab: they need the running game.
      if (i != TAB_ADV_GRAPHICS) {
        // The focus waits until ImGui really shows the requested tab, which may be a later frame
        // than the request.
        if (g_focus_page == i) {
          opt_focus_first();
          g_focus_page = -1;
        }
        ImGui::Spacing();
        opt_reserve_bottom(bottom);
        draw_page(i, scale);
      }
      ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
  }
  // Left set, the request would select the same tab every frame and override clicks on the bar.
  g_tab_request = -1;
}
