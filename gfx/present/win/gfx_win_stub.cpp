// Placeholder until the window thread exists: no window, nothing to present to.
#include "gfx/present/win/gfx_win.h"

#include "core/base/host.h"
#include "platform/plat_proc.h"

int video_start(void) { return 0; }
void run_on_window(void (*fn)(void *), void *arg) { fn(arg); }
void gfx_window_apply_settings(void) {}
void gfx_window_request_close(void) {}
int wsys_open(void) { return 0; }
VkSurfaceKHR wsys_surface(VkInstance) { return VK_NULL_HANDLE; }
void wsys_client_size(int *w, int *h) { *w = *h = 0; }
int wsys_hdr(float *a, float *b) {
  *a = *b = 0;
  return -1;
}
int wsys_minimized(void) { return 0; }
void wsys_resize(int, int) {}
SDL_Window *gfx_window_sdl(void) { return nullptr; }
double gfx_window_sdl_density(void) { return 1.0; }
bool gfx_window_monitor_size(int *w, int *h) {
  *w = *h = 0;
  return false;
}
u32 gfx_window_vk_extensions(const char **, u32) { return 0; }
int gfx_window_vk_presentable(VkInstance, VkPhysicalDevice, u32) { return 0; }
int gfx_window_focused(void) { return 1; }
unsigned gfx_window_focus_messages(void) { return 0; }
double vk_present_refresh_hz(void) { return 0; }
void gfx_window_mark_dirty(void) {}
int gfx_window_dirty(void) { return 0; }
void gfx_window_dirty_clear(void) {}
void gfx_window_focus_changed(int) {}
void gfx_window_set_refresh(double) {}
void gfx_window_closed(void) { plat_exit(0); }
void wsys_probe_focus(int) {}
void wsys_probe_escape(void) {}
int wsys_probe_click(int) { return 0; }
void gfx_win_install(void) {}
