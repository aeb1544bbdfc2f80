// The menu's entries in the presentation and input hook records.
#include <cstdio>

#include "input/input_hooks.h"
#include "ui/menu/look/menu_look.h"
#include "ui/menu/menu.h"

namespace {

// Connects the menu to the presenter and the input subsystem by filling in their hook records.
// frame_hook adapts menu_overlay_frame, copying the path it hands back into the caller's buffer,
// as an empty text when there is none.
int frame_hook(u64 frames, const MenuTarget *t, char *shot, size_t shot_size) {
  const char *path = nullptr;
  const int r = menu_overlay_frame(frames, t, &path);
  if (shot && shot_size) snprintf(shot, shot_size, "%s", path ? path : "");
  return r;
}

}  // namespace

void menu_hooks_install(void) {
  gfx_present_hooks.menu_sdl_event = menu_sdl_event;
  gfx_present_hooks.menu_overlay_frame = frame_hook;
  gfx_present_hooks.menu_overlay_draw = menu_overlay_draw;
  gfx_present_hooks.menu_vk_release = menu_vk_release;
  // The record is copied, changed and set whole, so hooks not named here go back as they were
  // read.
  InputHooks h = *input_hooks();
  h.menu_is_open = menu_is_open;
  h.menu_toggle = menu_toggle;
  h.menu_perf_cycle = menu_perf_cycle;
  input_hooks_set(&h);
}
