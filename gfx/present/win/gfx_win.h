// The game window: one SDL3 window owned by the "window" thread, which runs SDL's event loop for
// the process. Calls that change the window run on that thread (run_on_window); the getters below
// read copies it keeps, so any thread may call them.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/present/win/gfx_win_focus.h"
#include "platform/plat_types.h"

struct SDL_Window;

// Starts SDL video on the window thread, once; 1 when video works.
int video_start(void);
// Runs fn(arg) on the window thread and returns when it ran (directly when already there).
void run_on_window(void (*fn)(void *), void *arg);
// The window re-reads KZV_WINDOW_SIZE and KZV_FULLSCREEN (the presenter, when settings changed).
void gfx_window_apply_settings(void);
// Handled like closing the window (the in-game menu).
void gfx_window_request_close(void);

// Window-system operations of the presenter.
int wsys_open(void);                         // creates the window once; 1 when it exists
VkSurfaceKHR wsys_surface(VkInstance inst);  // the window's surface, or 0
void wsys_client_size(int *w, int *h);       // in pixels; 0 x 0 without a window
// HDR state of the window's display: 1 on (sdr_white, headroom filled), 0 off, -1 unknown.
int wsys_hdr(float *sdr_white, float *headroom);
int wsys_minimized(void);       // hidden or minimised
void wsys_resize(int w, int h);  // client size in pixels
SDL_Window *gfx_window_sdl(void);
double gfx_window_sdl_density(void);

// Settings of the window: KZV_FULLSCREEN on (anything but "0"); KZV_WINDOW_SIZE in pixels, or
// the settings table's default when it is not "WxH" inside 640..7680 x 360..4320.
int gfx_cfg_fullscreen(void);
void gfx_cfg_window_size(int *w, int *h);

// Queries for other subsystems.
bool gfx_window_monitor_size(int *w, int *h);
u32 gfx_window_vk_extensions(const char **out, u32 max);
int gfx_window_vk_presentable(VkInstance instance, VkPhysicalDevice phys, u32 family);
unsigned gfx_window_focus_messages(void);
double vk_present_refresh_hz(void);

// Window state shared with the presenter.
void gfx_window_mark_dirty(void);
int gfx_window_dirty(void);         // the swapchain must be made again
void gfx_window_dirty_clear(void);  // a new swapchain was made
void gfx_window_focus_changed(int in);
void gfx_window_set_refresh(double hz);
// Leaves the program as closing the window does (through the save store's exit path).
[[noreturn]] void gfx_window_closed(void);

// Synthesised window events for the window self-test; each returns after the window thread
// handled it.
void wsys_probe_focus(int in);
void wsys_probe_escape(void);
int wsys_probe_click(int place);

// Fills the window entries of the Vulkan device's hooks; without a display they keep the
// device's headless rule.
void gfx_win_install(void);
