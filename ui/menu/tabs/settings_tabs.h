// The settings tabs: nine pages of option rows shared by the in-game menu (one tab at a time)
// and the launcher (a tab bar), with the tab navigation both hosts use.
#pragma once

#include <vulkan/vulkan.h>

enum : int {
  TAB_SCREEN = 0,
  TAB_GRAPHICS,
  TAB_ADV_GRAPHICS,
  TAB_GAME,
  TAB_SOUND,
  TAB_CONTROLS,
  TAB_MENU,
  TAB_ADVANCED,
  TAB_HACKS,
  TAB_COUNT,
};

// The menu: the shown tab as one page; bottom is the height kept free below it.
void settings_page(float scale, float bottom);
// The launcher: every tab in a tab bar with the shown tab's page.
void settings_tabs(float scale, float bottom);
void settings_select(int tab);
// The menu opened: the tab about to show takes the first focus; the reset question is forgotten.
void settings_opened(void);
// A modal question is open (the reset confirmation or a binding capture).
bool settings_modal(void);
const char *settings_tab_label(int tab);
int settings_tab_shown(void);
// After the page: the reset question belongs to the Advanced tab only.
void settings_tabs_done(void);
// Lists the GPUs of inst once.
void settings_list_gpus(VkInstance inst);
// The menu text naming a present mode, or null.
const char *settings_present_name(const char *mode);
