// Clipboard text through the window layer, and folders opened in the file manager.
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/plat_desktop.h"
#include "platform/posix/desktop/posix_desktop_int.h"

extern char **environ;

namespace {

std::atomic<PlatClipboardFn> g_clipboard{nullptr};

// The opener program in an absolute folder of PATH; the current folder is never searched.
bool find_opener(char *out, size_t cap) {
  const char *path = getenv("PATH");
  if (!path) return false;
  for (const char *p = path; *p;) {
    size_t len = strcspn(p, ":");
    if (len && p[0] == '/') {
      int n = snprintf(out, cap, "%.*s/xdg-open", (int)len, p);
      struct stat st;
      if (n > 0 && (size_t)n < cap && stat(out, &st) == 0 && S_ISREG(st.st_mode) &&
          access(out, X_OK) == 0)
        return true;
    }
    p += len;
    if (*p == ':') p++;
  }
  return false;
}

void *reap(void *pid) {
  pthread_setname_np(pthread_self(), "open folder");
  plat_signal_stack_thread();
  int status;
  while (waitpid((pid_t)(intptr_t)pid, &status, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

}  // namespace

void plat_clipboard_provider(PlatClipboardFn fn) { g_clipboard.store(fn); }

int plat_clipboard_set(const char *utf8) {
  PlatClipboardFn fn = g_clipboard.load();
  if (!fn || !utf8) return 0;
  return fn(utf8) ? 1 : 0;
}

int plat_open_folder(const char *path) {
  struct stat st;
  char opener[PATH_MAX];
  if (!desk_fits(path, 2048) || stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  if (!find_opener(opener, sizeof opener)) return 0;

  // The opener gets the path as its one argument, no shell, no descriptor of ours but the
  // standard output and error, and nothing to read.
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return 0;
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  char *argv[] = {(char *)"xdg-open", (char *)path, nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, opener, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return 0;

  // A thread of its own collects the opener's end, so the caller never waits for it.
  pthread_attr_t attr;
  pthread_t t;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  // Without that thread the opener stays a zombie entry until the process ends; waiting for it
  // here would hold up the caller's frame.
  pthread_create(&t, &attr, reap, (void *)(intptr_t)pid);
  pthread_attr_destroy(&attr);
  return 1;
}
