// The window thread's event handler: requests, settings applied, closing, and the window's own
// events after input and the in-game menu saw them.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/present/win/gfx_win_int.h"
#include "input/input_kbd.h"

namespace {

// Turns events on the window thread into window changes. A request, a settings change and a close
// arrive as three user events counted from ev_base; SDL's own events pass to input and the menu
// first, then refresh the copies, mark the swapchain dirty, report focus or toggle full screen.
// Size and mode changes go through gfx_win_ops and are synced, so the flags read afterwards show
// what the window system granted. The applied values in g_gw tell a real settings change from a
// repeated one.
bool is_fullscreen(void) { return (gfx_win_ops.flags(g_gw.win) & SDL_WINDOW_FULLSCREEN) != 0; }

// The mouse capture is suspended around the change: the window moves under the cursor.
void set_fullscreen(bool on) {
  input_cursor_suspend(1);
  gfx_win_ops.set_fullscreen(g_gw.win, on);
  gfx_win_ops.sync(g_gw.win);
  input_cursor_suspend(0);
}

void set_size(int w, int h) {
  int uw, uh;
  gfx_win_units(w, h, &uw, &uh);
  gfx_win_ops.set_size(g_gw.win, uw, uh);
  gfx_win_ops.sync(g_gw.win);
}

void settings_applied(void) {
  const char *size = cfg_value("KZV_WINDOW_SIZE");
  const int fs = cfg_bool("KZV_FULLSCREEN");
  // Compares at most 31 characters, as many as applied_size can hold; a longer setting would
  // otherwise differ from its cut copy on every call.
  const bool size_changed = strncmp(size, g_gw.applied_size, sizeof g_gw.applied_size - 1) != 0;
  const bool fs_changed = fs != g_gw.applied_fs;
  // Must follow both comparisons, since it overwrites the values they read.
  gfx_win_note_applied();
  if (size_changed) {
    const bool was_fs = is_fullscreen();
    // The new size is meant for the windowed state, so full screen is left first.
    if (was_fs) set_fullscreen(false);
    int w, h;
    gfx_cfg_window_size(&w, &h);
    set_size(w, h);
    // With full screen on and unchanged, a new size goes windowed, resizes and comes back here. If
    // full screen was switched on in the same change, the last line of this function enters it
    // instead.
    if (is_fullscreen() || (fs && !fs_changed)) set_fullscreen(true);
  }
  if (!fs_changed || is_fullscreen() == (fs != 0)) return;
  set_fullscreen(fs != 0);
}

void toggle_fullscreen(void) {
  set_fullscreen(!is_fullscreen());
  // Saves the state the window reports, not the one asked for, because full screen can be refused.
  cfg_set("KZV_FULLSCREEN", is_fullscreen() ? "1" : "0");
  cfg_save();
  // Without this, the next settings event would take the toggle for a change still to be applied.
  gfx_win_note_applied();
}

}  // namespace

void gfx_win_note_applied(void) {
  snprintf(g_gw.applied_size, sizeof g_gw.applied_size, "%s", cfg_value("KZV_WINDOW_SIZE"));
  g_gw.applied_fs = cfg_bool("KZV_FULLSCREEN");
}

void gfx_win_handle(const SDL_Event *e) {
  const u32 base = g_gw.ev_base;
  if (e->type == base) {
    // Runs before the check for an open window, because creating the window is itself such a
    // request.
    gfx_win_run_request(e->user.data1);
    return;
  }
  const bool have = g_gw.win && g_gw.open_ok.load(std::memory_order_relaxed);
  if (e->type == base + 1) {
    if (have) settings_applied();
    return;
  }
  if (e->type == base + 2) {
    gfx_win_close();
    return;
  }
  if (!have) return;
  input_sdl_event(e);
  gfx_present_hooks.menu_sdl_event(e);
  switch (e->type) {
    case SDL_EVENT_QUIT:
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED: gfx_win_close(); return;
    case SDL_EVENT_DISPLAY_CURRENT_MODE_CHANGED:
    case SDL_EVENT_WINDOW_DISPLAY_CHANGED:
    case SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED:
    case SDL_EVENT_WINDOW_HDR_STATE_CHANGED:
    case SDL_EVENT_WINDOW_RESIZED:
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
    case SDL_EVENT_WINDOW_RESTORED:
      // Readers see the new values once they see the flag.
      gfx_win_refresh_copies();
      gfx_window_mark_dirty();
      return;
    case SDL_EVENT_WINDOW_MINIMIZED:
    case SDL_EVENT_WINDOW_MAXIMIZED:
    case SDL_EVENT_WINDOW_SHOWN:
    case SDL_EVENT_WINDOW_HIDDEN:
    case SDL_EVENT_WINDOW_ENTER_FULLSCREEN:
    case SDL_EVENT_WINDOW_LEAVE_FULLSCREEN: gfx_win_refresh_copies(); return;
    case SDL_EVENT_WINDOW_FOCUS_GAINED: gfx_window_focus_changed(1); return;
    case SDL_EVENT_WINDOW_FOCUS_LOST: gfx_window_focus_changed(0); return;
    case SDL_EVENT_KEY_DOWN:
      // Key repeats are skipped, or holding F11 would flip the mode over and over.
      if (e->key.scancode == SDL_SCANCODE_F11 && !e->key.repeat) toggle_fullscreen();
      return;
    default: return;
  }
}
