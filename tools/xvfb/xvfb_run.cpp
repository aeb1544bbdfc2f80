// kzv_xvfb: runs one command against a private X server, for the tests that need a display.
//
//   kzv_xvfb [--size WxH] [--depth 24|30] -- COMMAND [ARGS...]
//
// The server is Xvfb on a display number it picks itself (-displayfd), so any number of runs can
// go side by side. The command gets DISPLAY, SDL_VIDEO_DRIVER=x11 and a session-bus address that
// leads nowhere (SDL's video would otherwise start a session bus for the private server, which
// outlives the run). The server is ended by its pid when the command ends, and also when this
// program is killed (a test's time-out): both children die with it. Exit status: the command's,
// 128 + the signal when a signal ended it, 2 for bad arguments or a server that did not start
// (a missing display is a failure, never a skip).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

pid_t server = -1, command = -1;

int usage(const char *why) {
  fprintf(stderr, "kzv_xvfb: %s\nusage: kzv_xvfb [--size WxH] [--depth 24|30] -- COMMAND [ARGS...]\n", why);
  return 2;
}

void end_server(void) {
  if (server <= 0) return;
  kill(server, SIGTERM);
  while (waitpid(server, nullptr, 0) < 0 && errno == EINTR) {
  }
  server = -1;
}

// A termination of this program passes to the command; the server is ended after it.
void forward(int sig) {
  if (command > 0) kill(command, sig);
}

// Starts the server; its display (":N") or an empty string and the reason.
std::string start_server(const std::string &screen, std::string *why) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return *why = "no pipe", "";
  const std::string fd = std::to_string(p[1]);
  const pid_t parent = getpid();
  server = fork();
  if (server < 0) {
    close(p[0]);
    close(p[1]);
    return *why = "fork failed", "";
  }
  if (server == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the parent died before the line above
    fcntl(p[1], F_SETFD, 0);              // the server writes its display number here
    // Nothing of the server's goes to the caller's output: a pipe read to its end would wait
    // for the server too.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1), dup2(null, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           (char *)nullptr);
    _exit(127);
  }
  close(p[1]);
  std::string got;
  // A bound for the server's start, not a measure of its speed.
  for (int waited = 0; got.find('\n') == std::string::npos && waited < 30000; waited += 100) {
    pollfd pf = {p[0], POLLIN, 0};
    if (poll(&pf, 1, 100) <= 0) continue;
    char buf[32];
    const ssize_t n = read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, (size_t)n);
  }
  close(p[0]);
  const size_t nl = got.find('\n');
  if (nl == std::string::npos || nl == 0) {
    end_server();
    return *why = "Xvfb gave no display number (is it installed?)", "";
  }
  return ":" + got.substr(0, nl);
}

bool parse_size(const char *s, int *w, int *h) {
  char tail = 0;
  return sscanf(s, "%dx%d%c", w, h, &tail) == 2 && *w >= 64 && *w <= 8192 && *h >= 64 && *h <= 8192;
}

}  // namespace

int main(int argc, char **argv) {
  int w = 1920, h = 1080, depth = 24, first = -1;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--")) {
      first = i + 1;
      break;
    }
    if (!strcmp(argv[i], "--size") && i + 1 < argc) {
      if (!parse_size(argv[++i], &w, &h)) return usage("--size wants WxH, each 64..8192");
    } else if (!strcmp(argv[i], "--depth") && i + 1 < argc) {
      ++i;
      if (strcmp(argv[i], "24") && strcmp(argv[i], "30")) return usage("--depth wants 24 or 30");
      depth = atoi(argv[i]);
    } else {
      return usage((std::string("unknown argument ") + argv[i]).c_str());
    }
  }
  if (first < 0 || first >= argc) return usage("no command after --");

  struct sigaction sa = {};
  sa.sa_handler = forward;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  std::string why;
  const std::string display = start_server(std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(depth), &why);
  if (display.empty()) {
    fprintf(stderr, "kzv_xvfb: the X server did not start: %s\n", why.c_str());
    return 2;
  }
  fprintf(stderr, "kzv_xvfb: Xvfb pid %d on %s, %dx%d depth %d\n", (int)server, display.c_str(), w, h, depth);
  fflush(stderr);
  const pid_t parent = getpid();
  command = fork();
  if (command < 0) {
    end_server();
    fprintf(stderr, "kzv_xvfb: fork failed\n");
    return 2;
  }
  if (command == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEO_DRIVER", "x11", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kzv-test-no-bus", 1);
    execvp(argv[first], argv + first);
    fprintf(stderr, "kzv_xvfb: cannot run %s: %s\n", argv[first], strerror(errno));
    _exit(127);
  }
  int st = 0;
  while (waitpid(command, &st, 0) < 0 && errno == EINTR) {
  }
  command = -1;
  end_server();
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 2;
}
