// The clipboard of the window thread, under the test's private X server.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>

#include "gfx/present/win/gfx_win.h"
#include "platform/plat_desktop.h"

namespace {

// Sets the clipboard through plat_clipboard_set and reads it back with SDL on the window thread.
// run_on_window must have finished read_clip when it returns, since the Read it fills lives on the
// test's stack and is compared at once.
struct Read {
  std::string text;
};

void read_clip(void *arg) {
  // SDL hands over ownership of the text, hence the SDL_free below.
  char *t = SDL_GetClipboardText();
  static_cast<Read *>(arg)->text = t ? t : "";
  SDL_free(t);
}

TEST(Clipboard, TextReachesTheWindowThreadsClipboard) {
  ASSERT_EQ(video_start(), 1) << "no SDL video under the test's X server";
  struct Case {
    const char *text;
    int want;
  } cases[] = {{"kzv system info\nline two \xE2\x9C\x93", 1}, {"", 0}, {nullptr, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(plat_clipboard_set(c.text), c.want) << (c.text ? c.text : "null");
    if (!c.want) continue;
    Read r;
    run_on_window(read_clip, &r);
    EXPECT_EQ(r.text, c.text);
  }
}

}  // namespace
