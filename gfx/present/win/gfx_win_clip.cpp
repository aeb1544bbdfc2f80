// The clipboard through SDL. SDL's clipboard belongs to the thread that runs video, so every
// request is carried to the window thread; the provider is handed to the platform layer once
// video is up.
#include <SDL3/SDL.h>

#include "gfx/present/win/gfx_win.h"
#include "gfx/present/win/gfx_win_int.h"
#include "platform/plat_desktop.h"

namespace {

struct ClipReq {
  const char *text;
  int ok;
};

void set_on_window(void *arg) {
  ClipReq *r = static_cast<ClipReq *>(arg);
  r->ok = SDL_SetClipboardText(r->text) ? 1 : 0;
}

int clip_set(const char *utf8) {
  if (!utf8 || !*utf8 || !video_start()) return 0;
  ClipReq r = {utf8, 0};
  run_on_window(set_on_window, &r);
  return r.ok;
}

}  // namespace

void gfx_win_clip_install(void) { plat_clipboard_provider(clip_set); }
