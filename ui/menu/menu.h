// The in-game menu: a settings window drawn with Dear ImGui over the running game, with the
// performance overlay and the notice line. The window thread queues events and flips the open
// state, the input subsystem opens it from the controller, and everything that draws runs on
// the present thread inside the presenter's command buffer.
#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>

#include "gfx/present/gfx_present_hooks.h"
#include "platform/plat_types.h"

// Window events queued for the menu.
enum { EV_KEY = 0, EV_POS = 1, EV_BUTTON = 2, EV_WHEEL = 3, EV_FOCUS = 4 };
struct Ev {
  int type;
  int a, b;
  float x, y;
};
constexpr int EV_MAX = 256;

// 1 while the menu is open (any thread).
int menu_is_open(void);
// Opens or closes the menu; nothing once its set-up failed.
void menu_toggle(void);
// Queue one event while the menu is open (window thread); dropped when 256 are waiting.
void menu_event_key(int key, int down);
void menu_event_mouse_pos(float x, float y);
void menu_event_mouse_button(int button, int down);
void menu_event_wheel(float dx, float dy);
void menu_event_focus(int focused);
// Cycles the performance overlay: off, fps, full.
void menu_perf_cycle(void);

// One present (present thread): builds the frame's draw data and returns nonzero when there is
// anything to draw; *shot is a screenshot path for this present, or null.
int menu_overlay_frame(u64 frame, const MenuTarget *t, const char **shot);
// Records the draw data of the preceding nonzero menu_overlay_frame into cb.
void menu_overlay_draw(VkCommandBuffer cb);
// Shuts the Vulkan back end down before the presenter releases its objects; flushes a pending
// settings save.
void menu_vk_release(void);

// Puts the menu's entries into the presentation and input hook records.
void menu_hooks_install(void);
