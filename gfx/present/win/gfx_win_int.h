// What the window thread's files share, and the seams its tests use.
#pragma once

#include <SDL3/SDL.h>

#include <atomic>

#include "gfx/present/win/gfx_win.h"
#include "platform/plat_thread.h"

// The SDL calls that change or read the window's placement. Tests replace them by a fake window:
// a server without a window manager never grants full screen.
struct GfxWinOps {
  bool (*set_fullscreen)(SDL_Window *w, bool on);
  SDL_WindowFlags (*flags)(SDL_Window *w);
  bool (*set_size)(SDL_Window *w, int units_w, int units_h);
  bool (*sync)(SDL_Window *w);
};
extern GfxWinOps gfx_win_ops;

// Values the window thread keeps for readers on other threads; refreshed on the window thread
// before the swapchain is marked dirty, so a presenter that sees the dirty flag reads new ones.
struct GfxWinCopies {
  int client_w, client_h;
  int minimized;
  int hdr;  // 1 on, 0 off, -1 unknown
  float sdr_white, headroom;
  int mon_ok, mon_w, mon_h;
};

struct GfxWin {
  SDL_Window *win;                // window thread only
  std::atomic<int> open_ok;       // 1 once the window exists and is set up
  std::atomic<int> density_milli;  // pixels per window unit x 1000
  u32 ev_base;                    // first of the three user events; set before video_ready
  PlatOnce thread_once;
  PlatEvent video_ready;
  std::atomic<int> video_ok;
  std::atomic<u32> window_tid;
  char video_error[160];  // why video does not work; set before video_ready
  char applied_size[32];  // window thread only
  int applied_fs;         // window thread only
  PlatMutex copy_lock;
  GfxWinCopies copies GUARDED_BY(copy_lock);
};
extern GfxWin g_gw;

// Window thread.
void gfx_win_handle(const SDL_Event *e);
// Reads density, refresh rate, size, HDR state and monitor size of the window into the copies.
void gfx_win_refresh_copies(void);
// Closing the window: the save store's exit path and then the end of the process; returns only
// when a test replaced the exit.
void gfx_win_close(void);
// KZV_BACKGROUND_WINDOW when it asks for a background window (set and not "0"), else null.
const char *gfx_win_background(void);
// The window's size in window units for w x h pixels on its display.
void gfx_win_units(int w, int h, int *uw, int *uh);
// 1 when the caller runs on the window thread.
int gfx_win_on_thread(void);

// Hands the platform layer the clipboard of the window thread (called there once video is up).
void gfx_win_clip_install(void);
// Runs the request a run-on-window event carries and tells its caller.
void gfx_win_run_request(void *data);
// Records the current KZV_WINDOW_SIZE and KZV_FULLSCREEN as applied to the window.
void gfx_win_note_applied(void);

// Tests (set while the window thread runs, hence atomic): the exit of a closed window (null: the process ends with the code); run on the
// window thread after the save flush and the log.
extern std::atomic<void (*)(int code)> gfx_win_test_exit;
// Tests: called by gfx_window_mark_dirty right after it set the flag.
extern std::atomic<void (*)(void)> gfx_win_test_dirty;
// Tests: runs the event handler with e on the window thread.
void gfx_win_test_handle(const SDL_Event *e);
// Tests: destroys the window (on the window thread) so that the next wsys_open makes a new one.
void gfx_win_test_drop_window(void);
