// The "window" thread: starts SDL video, then runs SDL's event loop for the process. Calls that
// must run there reach it as run-on-window requests.
#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>

#include <cstdio>

#include "core/base/host.h"
#include "gfx/present/win/gfx_win_int.h"
#include "input/input_kbd.h"
#include "platform/plat_sys.h"

GfxWin g_gw = {};

namespace {

// A request that lives on the requester's stack; the user event carries its address.
struct RunReq {
  void (*fn)(void *);
  void *arg;
  PlatEvent done;
};

void video_fail(const char *fmt, const char *why) {
  snprintf(g_gw.video_error, sizeof g_gw.video_error, "%s", why);
  rt_log(fmt, why);
}

void window_main(void *) {
  g_gw.window_tid.store(plat_thread_id(), std::memory_order_release);
  // Ctrl-C and SIGTERM keep ending the program: SDL would turn them into quit events, which
  // would end it through the window's exit path only while a window exists.
  SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
  SDL_SetHint("SDL_APP_ID", gfx_win_background() ? "kzv-doduzo-run" : "kzv-doduzo");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
    video_fail("gfx: SDL video init failed (%s)", SDL_GetError());
  } else if (!SDL_Vulkan_LoadLibrary(nullptr)) {
    video_fail("gfx: SDL cannot load Vulkan (%s)", SDL_GetError());
  } else {
    g_gw.ev_base = SDL_RegisterEvents(3);
    if (!g_gw.ev_base) {
      video_fail("gfx: SDL has no user events left (%s)", SDL_GetError());
    } else {
      int v = SDL_GetVersion();
      rt_log("gfx: SDL %d.%d.%d, video driver %s", v / 1000000, v / 1000 % 1000, v % 1000,
             SDL_GetCurrentVideoDriver());
      gfx_win_clip_install();
      g_gw.video_ok.store(1, std::memory_order_release);
    }
  }
  const int ok = g_gw.video_ok.load(std::memory_order_relaxed);
  plat_event_set(&g_gw.video_ready);
  if (!ok) return;
  for (;;) {
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, 100))
      gfx_win_handle(&e);
    else
      input_sdl_idle();
  }
}

void thread_start(void *) {
  plat_event_init(&g_gw.video_ready, 1, 0);
  g_gw.density_milli.store(1000, std::memory_order_relaxed);
  if (!plat_thread_spawn(window_main, nullptr, "window", 0)) rt_fatal("gfx: cannot start the window thread");
  plat_event_wait(&g_gw.video_ready);
}

void push_user(u32 offset, void *data) {
  SDL_Event e = {};
  e.type = g_gw.ev_base + offset;
  e.user.data1 = data;
  if (!SDL_PushEvent(&e)) rt_fatal("gfx: cannot reach the window thread (%s)", SDL_GetError());
}

}  // namespace

int video_start(void) {
  plat_once(&g_gw.thread_once, thread_start, nullptr);
  return g_gw.video_ok.load(std::memory_order_acquire);
}

int gfx_win_on_thread(void) { return g_gw.window_tid.load(std::memory_order_acquire) == plat_thread_id(); }

void run_on_window(void (*fn)(void *), void *arg) {
  if (gfx_win_on_thread()) {
    fn(arg);
    return;
  }
  RunReq req = {fn, arg, {}};
  plat_event_init(&req.done, 1, 0);
  push_user(0, &req);
  plat_event_wait(&req.done);
}

// Called by the handler for a request event.
void gfx_win_run_request(void *data) {
  RunReq *req = static_cast<RunReq *>(data);
  req->fn(req->arg);
  plat_event_set(&req->done);
}

void gfx_window_apply_settings(void) {
  if (g_gw.open_ok.load(std::memory_order_acquire)) push_user(1, nullptr);
}

void gfx_window_request_close(void) {
  if (g_gw.open_ok.load(std::memory_order_acquire)) push_user(2, nullptr);
}

SDL_Window *gfx_window_sdl(void) {
  // The pointer is written once, before open_ok is published.
  return g_gw.open_ok.load(std::memory_order_acquire) ? g_gw.win : nullptr;
}
