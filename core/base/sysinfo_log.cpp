// The folder that holds the log, for the button that opens it.
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/base/sysinfo.h"
#include "core/base/sysinfo_int.h"
#include "platform/plat_sys.h"

int sysinfo_folder_of(const char *path, char *out, size_t n) {
  if (!path || !out || !n) return 0;
  const char *a = strrchr(path, '/'), *b = strrchr(path, '\\');
  const char *sep = a > b ? a : b;
  if (!sep) return 0;
  size_t len = (size_t)(sep - path);
  // A file directly in a root keeps the root's separator: "/" or "C:\".
  bool drive = len == 2 && path[1] == ':' &&
               ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (len == 0 || drive) len++;
  if (len + 1 > n) return 0;
  memcpy(out, path, len);
  out[len] = 0;
  return 1;
}

int sysinfo_log_folder(char *out, size_t n) {
  if (!out || !n) return 0;
  out[0] = 0;
  char err[4096];
  const char *file = rt_log_path();
  if (!file && plat_stderr_path(err, sizeof err)) file = err;
  if (file) return sysinfo_folder_of(file, out, n);
  const char *game = cfg_game_dir();
  if (!game || !*game) return 0;
  int len = snprintf(out, n, "%s/logs", game);
  if (len >= 0 && (size_t)len < n) return 1;
  out[0] = 0;
  return 0;
}
