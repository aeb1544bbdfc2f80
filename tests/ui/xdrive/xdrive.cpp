/*
 * Finds a window by walking the X server's window tree, then plays input into the server and reads
 * the window's pixels back. xdrive_open makes the handle that the other calls share, and
 * xdrive_find stores the window in it, so a find has to succeed before a click or a grab. Keys go
 * to whatever has the focus, which xdrive_find sets, and wheel steps to wherever the pointer is.
 * Input calls end in XSync, so the server has taken the events by the time they return.
 */
#include "tests/ui/xdrive/xdrive.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstring>

#include "core/diag/diag_png.h"

// win is 0 until xdrive_find succeeds, and again after one that fails. The connection belongs to
// the handle.
struct XDrive {
  Display *d;
  Window win;
};

namespace {

bool title_has(Display *d, Window w, const std::string &title) {
  char *name = nullptr;
  bool found = false;
  if (XFetchName(d, w, &name) && name) {
    found = strstr(name, title.c_str()) != nullptr;
    XFree(name);
  }
  // XFetchName accepts just a title stored as plain STRING. A title of another text type is read
  // here and compared by its raw bytes.
  if (!found) {
    XTextProperty p{};
    if (XGetWMName(d, w, &p) && p.value) {
      found = strstr((const char *)p.value, title.c_str()) != nullptr;
      XFree(p.value);
    }
  }
  return found;
}

// Depth first, a window before its children. An unmapped window is no match but its children are
// still searched; one that has vanished fails XQueryTree and ends its branch.
Window search(Display *d, Window w, const std::string &title) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && title_has(d, w, title)) return w;
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  Window hit = 0;
  for (unsigned i = 0; i < n && !hit; i++) hit = search(d, kids[i], title);
  if (kids) XFree(kids);
  return hit;
}

// The driven window may go away at any time (its program ends when its time is up): a request
// about it then fails, and the default handler would end the test process.
int ignore_error(Display *, XErrorEvent *) { return 0; }

}  // namespace

XDrive *xdrive_open(void) {
  // The handler holds for the whole process and stays set after xdrive_close.
  XSetErrorHandler(ignore_error);
  Display *d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  int ev, err, major, minor;
  if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
    XCloseDisplay(d);
    return nullptr;
  }
  return new XDrive{d, 0};
}

void xdrive_close(XDrive *x) {
  if (!x) return;
  XCloseDisplay(x->d);
  delete x;
}

int xdrive_find(XDrive *x, const std::string &title, int timeout_ms) {
  // t adds up the sleeps, not the time spent searching. A timeout of 100 gives up to three
  // searches, at 0, 50 and 100, and 0 still gives one.
  for (int t = 0; t <= timeout_ms; t += 50) {
    x->win = search(x->d, DefaultRootWindow(x->d), title);
    if (x->win) {
      XSetInputFocus(x->d, x->win, RevertToParent, CurrentTime);
      XSync(x->d, False);
      return 1;
    }
    usleep(50000);
  }
  return 0;
}

int xdrive_key(XDrive *x, const char *name) { return xdrive_hold(x, name, 0); }

int xdrive_hold(XDrive *x, const char *name, int ms) {
  const KeySym sym = XStringToKeysym(name);
  // An unknown name and a key the keyboard lacks both end up as code 0, and nothing is sent.
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(x->d, sym);
  if (!code) return 0;
  XTestFakeKeyEvent(x->d, code, True, CurrentTime);
  if (ms > 0) {
    // Sends the press before the sleep; left in Xlib's buffer it would arrive together with the
    // release.
    XSync(x->d, False);
    usleep((useconds_t)ms * 1000);
  }
  XTestFakeKeyEvent(x->d, code, False, CurrentTime);
  XSync(x->d, False);
  return 1;
}

void xdrive_click(XDrive *x, int px, int py) {
  int rx = 0, ry = 0;
  Window child;
  // The pointer is placed in root coordinates: with the window at (100, 50), a click at (10, 20)
  // goes to (110, 70).
  XTranslateCoordinates(x->d, x->win, DefaultRootWindow(x->d), px, py, &rx, &ry, &child);
  XTestFakeMotionEvent(x->d, -1, rx, ry, CurrentTime);
  XTestFakeButtonEvent(x->d, 1, True, CurrentTime);
  XTestFakeButtonEvent(x->d, 1, False, CurrentTime);
  XSync(x->d, False);
}

void xdrive_wheel(XDrive *x, int steps) {
  // X reports the wheel as buttons 4 (up) and 5 (down), with one press and release for each step.
  const unsigned button = steps > 0 ? 4 : 5;
  for (int i = 0; i < (steps > 0 ? steps : -steps); i++) {
    XTestFakeButtonEvent(x->d, button, True, CurrentTime);
    XTestFakeButtonEvent(x->d, button, False, CurrentTime);
  }
  XSync(x->d, False);
}

std::vector<u8> xdrive_grab(XDrive *x, int *w, int *h) {
  XWindowAttributes a{};
  if (!x->win || !XGetWindowAttributes(x->d, x->win, &a)) return {};
  XImage *img = XGetImage(x->d, x->win, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
  if (!img) return {};
  std::vector<u8> rgba((size_t)a.width * (size_t)a.height * 4);
  for (int yy = 0; yy < a.height; yy++)
    for (int xx = 0; xx < a.width; xx++) {
      const unsigned long p = XGetPixel(img, xx, yy);
      u8 *o = &rgba[((size_t)yy * (size_t)a.width + (size_t)xx) * 4];
      // Masks off the channel and shifts it down by the mask's trailing zeros: with red_mask
      // 0xFF0000 the shift is 16, and pixel 0x336699 gives 0x33.
      o[0] = (u8)((p & img->red_mask) >> __builtin_ctzl(img->red_mask));
      o[1] = (u8)((p & img->green_mask) >> __builtin_ctzl(img->green_mask));
      o[2] = (u8)((p & img->blue_mask) >> __builtin_ctzl(img->blue_mask));
      o[3] = 255;
    }
  XDestroyImage(img);
  *w = a.width;
  *h = a.height;
  return rgba;
}

int xdrive_grab_png(XDrive *x, const std::string &path) {
  int w = 0, h = 0;
  const std::vector<u8> px = xdrive_grab(x, &w, &h);
  char err[256];
  return !px.empty() && diag_png_write(path.c_str(), px.data(), (u32)w, (u32)h, err, sizeof err);
}
