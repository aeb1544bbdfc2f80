// A real capture: SDL's x11 video driver on a private Xvfb server, its focus events handed to the
// keyboard code as the window thread would, relative mouse mode switched by SDL itself.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/plat_clock.h"
#include "platform/plat_proc.h"
#include "tests/input/kbd/kbd_world.h"

namespace {

// An Xvfb server on a display it picks itself (-displayfd), ended with the object.
struct Xvfb {
  pid_t pid = -1;
  std::string display, why;

  bool start() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return fail("no pipe");
    // Made before the fork: the child only calls what is safe in a copy of a threaded process.
    const std::string fd = std::to_string(p[1]);
    pid = fork();
    if (pid < 0) {
      close(p[0]);
      close(p[1]);
      return fail("fork failed");
    }
    if (pid == 0) {
      fcntl(p[1], F_SETFD, 0);  // the server writes its display number here
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten",
             "tcp", "-noreset", (char *)nullptr);
      _exit(127);
    }
    close(p[1]);
    std::string got;
    // A bound for the server's start, not a measure of its speed.
    for (int waited = 0; got.find('\n') == std::string::npos && waited < 20000; waited += 100) {
      pollfd pf = {p[0], POLLIN, 0};
      if (poll(&pf, 1, 100) <= 0) continue;
      char buf[32];
      ssize_t n = read(p[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, (size_t)n);
    }
    close(p[0]);
    size_t nl = got.find('\n');
    if (nl == std::string::npos || nl == 0) return fail("Xvfb gave no display number");
    display = ":" + got.substr(0, nl);
    return true;
  }
  bool fail(const char *what) {
    why = what;
    stop();
    return false;
  }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
  }
  ~Xvfb() { stop(); }
};

bool has_x11_driver() {
  for (int i = 0; i < SDL_GetNumVideoDrivers(); i++)
    if (!strcmp(SDL_GetVideoDriver(i), "x11")) return true;
  return false;
}

// Hands the events of window `w` (and those of no window) to the keyboard code until pred
// holds, for at most 10 s; pred's last answer.
bool pump_until(SDL_Window *w, const std::function<bool()> &pred) {
  SDL_WindowID id = SDL_GetWindowID(w);
  for (int i = 0; i < 2000; i++) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      bool window_event = e.type >= SDL_EVENT_WINDOW_FIRST && e.type <= SDL_EVENT_WINDOW_LAST;
      if (!window_event || e.window.windowID == id) input_sdl_event(&e);
    }
    if (pred()) return true;
    plat_sleep_ms(5);
  }
  return pred();
}

TEST(KbdX11, FocusCapturesTheMouseAndItsLossReleasesIt) {
  ASSERT_TRUE(has_x11_driver()) << "this SDL build lacks the x11 video driver";
  Xvfb x;
  if (!x.start()) GTEST_SKIP() << "Xvfb could not start: " << x.why;

  // DISPLAY, SDL and the keyboard state as they were, however the test ends.
  struct Restore {
    char display[256] = {};
    SDL_Window *w[2] = {};
    char bus[1024] = {};
    Restore() {
      (void)plat_getenv("DISPLAY", display, sizeof display);
      (void)plat_getenv("DBUS_SESSION_BUS_ADDRESS", bus, sizeof bus);
    }
    ~Restore() {
      ikb_test_reset();
      for (SDL_Window *x : w)
        if (x) SDL_DestroyWindow(x);
      SDL_Quit();
      SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
      (void)plat_setenv("DISPLAY", display);  // empty: unset
      (void)plat_setenv("DBUS_SESSION_BUS_ADDRESS", bus);
    }
  } restore;
  ASSERT_EQ(plat_setenv("DISPLAY", x.display.c_str()), 1);
  ikb_test_reset();
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11");
  // SDL's video connects to the session bus, and with a display but no bus address D-Bus would
  // launch a session bus for the private X server, whose connection outlives the test. The test
  // needs no bus: point SDL at none.
  ASSERT_EQ(plat_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kzv-test-no-bus"), 1);
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
  ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");

  SDL_Window *a = restore.w[0] = SDL_CreateWindow("kbd a", 320, 240, 0);
  ASSERT_NE(a, nullptr) << SDL_GetError();
  input_sdl_window(a);
  SDL_RaiseWindow(a);
  EXPECT_TRUE(pump_until(a, [] { return ikb_captured() == 1; })) << "focus " << ikb_foreground();
  EXPECT_EQ(ikb_foreground(), 1);
  EXPECT_TRUE(SDL_GetWindowRelativeMouseMode(a));

  // A second window takes the focus.
  SDL_Window *b = restore.w[1] = SDL_CreateWindow("kbd b", 100, 100, 0);
  ASSERT_NE(b, nullptr) << SDL_GetError();
  SDL_RaiseWindow(b);
  EXPECT_TRUE(pump_until(a, [] { return ikb_foreground() == 0; }));
  EXPECT_EQ(ikb_captured(), 0);
  EXPECT_FALSE(SDL_GetWindowRelativeMouseMode(a));
}

}  // namespace
