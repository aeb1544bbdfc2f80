// The settings tabs and option rows the menu draws, built elsewhere.
#pragma once

#include <vulkan/vulkan.h>

enum {
  TAB_SCREEN = 0,
  TAB_GRAPHICS = 1,
  TAB_ADV_GRAPHICS = 2,
  TAB_GAME = 3,
  TAB_SOUND = 4,
  TAB_CONTROLS = 5,
  TAB_MENU = 6,
  TAB_ADVANCED = 7,
  TAB_HACKS = 8,
  TAB_COUNT = 9
};

void settings_page(float scale, float bottom);
void settings_select(int tab);
void settings_opened(void);
bool settings_modal(void);
const char *settings_tab_label(int tab);
int settings_tab_shown(void);
void settings_tabs_done(void);
void settings_list_gpus(VkInstance inst);
const char *settings_present_name(const char *mode);
void opt_reserve_right(float w);
// Performs a due settings save (force: at once); nonzero while one is still waiting.
int opt_save_tick(int force);
