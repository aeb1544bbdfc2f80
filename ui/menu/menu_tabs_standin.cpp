// Stand-ins until the settings tabs and rows are merged in: nine named tabs with an empty page,
// selection kept, saves written at once.
#include <imgui.h>

#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "ui/menu/menu_tabs_standin.h"
#include "ui/text/ui_text.h"

namespace {
// Gives the settings functions small bodies in which tab selection works and the page shows just
// the tab's name. settings_select leaves its tab in g_tab_request, and settings_page moves it to
// g_tab when next drawn; -1 means no request.
std::atomic<int> g_tab{0}, g_tab_request{-1};
const UiTextId kTabNames[TAB_COUNT] = {UI_MENU_TAB_SCREEN, UI_MENU_TAB_GRAPHICS, UI_MENU_TAB_ADV_GRAPHICS,
                                       UI_MENU_TAB_GAME,   UI_MENU_TAB_SOUND,    UI_MENU_TAB_CONTROLS,
                                       UI_MENU_TAB_MENU,   UI_MENU_TAB_ADVANCED, UI_MENU_TAB_HACKS};
}  // namespace

void settings_page(float, float) {
  const int r = g_tab_request.exchange(-1);
  if (r >= 0) g_tab = r;
  ImGui::TextUnformatted(settings_tab_label(g_tab));
}
void settings_select(int tab) { g_tab_request = tab; }
void settings_opened(void) {}
bool settings_modal(void) { return false; }
const char *settings_tab_label(int tab) { return tab >= 0 && tab < TAB_COUNT ? menu_text(kTabNames[tab]) : ""; }
// A waiting request wins over the current tab: after settings_select(3) this returns 3 before the
// page has been drawn.
int settings_tab_shown(void) {
  const int r = g_tab_request.load();
  return r >= 0 ? r : g_tab.load();
}
void settings_tabs_done(void) {}
void settings_list_gpus(VkInstance) {}
// Names are matched exactly; a null or unknown mode gives null, which callers must handle.
const char *settings_present_name(const char *mode) {
  if (!mode) return nullptr;
  if (strcmp(mode, "mailbox") == 0) return menu_text(UI_MENU_PRESENT_MAILBOX);
  if (strcmp(mode, "fifo") == 0) return menu_text(UI_MENU_PRESENT_VSYNC);
  if (strcmp(mode, "immediate") == 0) return menu_text(UI_MENU_PRESENT_IMMEDIATE);
  return nullptr;
}
void opt_reserve_right(float) {}
// Returning 0 reports that no save is waiting, so g_save_pending stays clear.
int opt_save_tick(int) { return 0; }
