// A message box for errors the user must see even when nobody reads the log.
#include <SDL3/SDL.h>

#include "platform/plat_desktop.h"

int plat_message_box(const char *title, const char *text) {
  // Without a display (a server, a test run) there is nothing to show; the caller logs as well.
  return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) ? 1 : 0;
}
