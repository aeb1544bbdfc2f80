// kzv_xvfb_query: prints the default screen of $DISPLAY as "screen WxH depth D" (the wrapper's
// tests run it under the wrapper); exit 1 when no display opens.
#include <X11/Xlib.h>

#include <cstdio>

int main() {
  Display *d = XOpenDisplay(nullptr);
  if (!d) {
    fprintf(stderr, "kzv_xvfb_query: cannot open the display\n");
    return 1;
  }
  const int s = DefaultScreen(d);
  printf("screen %dx%d depth %d\n", DisplayWidth(d, s), DisplayHeight(d, s), DefaultDepth(d, s));
  XCloseDisplay(d);
  return 0;
}
