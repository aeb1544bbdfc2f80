// Inside the in-game menu: the state shared by its files, and the hooks tests use.
#pragma once

#include <atomic>

#include "platform/plat_thread.h"
#include "platform/plat_types.h"
#include "ui/menu/menu.h"

// --- Open state (menu_state.cpp) ---
extern std::atomic<int> g_open, g_reset, g_failed;
// Opens or closes; logs and tells the input subsystem on a change.
void menu_set_open(int open);
// Takes every queued event out (present thread); returns their count.
int menu_events_take(Ev *out);

// --- Test hook (menu_test_hook.cpp) ---
constexpr int TEST_SETS = 16;
constexpr u64 TEST_PAGE_FRAMES = 30;
struct TestSet {
  u64 frame;
  char key[64];
  char value[64];
};
struct MenuTest {
  int parsed;
  u64 at, per_page, opened;
  int page;
  TestSet sets[TEST_SETS];
  int n_sets, next_set;
};
extern MenuTest g_test;
// Reads the hook's two settings texts into t (either may be null).
void menu_test_parse(MenuTest *t, const char *test, const char *set);
// Applies the settings changes whose frame has come.
void menu_test_apply_sets(u64 frame);
// After a frame of the walk: the screenshot path when this frame ends a page, else null.
const char *menu_test_walk(u64 frame);

// --- Controller navigation (menu_pad.cpp) ---
// The d-pad bit (12 left, 13 up, 14 right, 15 down) the stick stands for, -1 for none, given
// the one it stood for before.
int stick_to_dpad(int held, int lx, int ly);

// --- Vulkan back end (menu_vk.cpp) ---
extern int g_vk_ok;
extern float g_font_scale;
// Brings the back end up for the target (again when its format changed); 0 on failure.
int menu_vk_up(const MenuTarget *t);
// Builds the font atlas at scale s and uploads it under the queue lock; 0 on failure.
int menu_fonts_up(float s);
// Test seam: replaces the back end's set-up (1 up, 0 failed) and recording; null restores them.
struct MenuVkFake {
  int (*up)(const MenuTarget *t);
  int (*fonts)(void);
  void (*draw)(void);
  void (*down)(void);
};
void menu_test_vk(const MenuVkFake *fake);

// --- Frame (menu_frame.cpp) ---
extern std::atomic<int> g_save_pending;
// Everything back to the state of a new process (tests): closed, no failure, empty queue, no
// test hook read yet.
void menu_test_reset(void);
// Replaces the clock of the frame, the overlay's accounting and its statistics (null restores
// the machine's), so that pictures of the overlay come out the same in every run.
void menu_test_clock(u64 (*now)(void));
// The replaced clock's time, 0 without one.
u64 menu_test_now(void);

// --- Layout (menu_layout.cpp) ---
void layout_menu(float s, const MenuTarget *t);
// Replaces the game version the header shows (null restores rt_game_version): tests have no game.
void menu_test_game_version(int (*fn)(void));
// The selected tab's overline of a tab bar item that was just drawn.
void menu_tab_overline(float s);

// Back-end steps of a frame (menu_vk.cpp).
int menu_vk_failed(void);
void menu_vk_record(VkCommandBuffer cb);
void menu_vk_new_frame(void);
void menu_vk_down(void);
extern bool g_popup_at_start;  // a popup was open when the frame began (its Escape is its own)
