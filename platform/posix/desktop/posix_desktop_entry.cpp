/*
 * Builds desktop-entry text in a growing buffer, finds the user's XDG folders, and reads or
 * replaces whole files. The desk_put family appends to one DeskText and records a failed
 * allocation in it, so a caller can append many pieces and check bad once at the end.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/desktop/posix_desktop_int.h"
#include "platform/posix/file/posix_file_int.h"
#include "platform/posix/sys/posix_sys_int.h"

void desk_put(DeskText *t, const char *s, size_t n) {
  if (t->bad) return;
  if (t->n + n + 1 > t->cap) {
    // Room is kept for the terminator: 300 bytes into an empty buffer need 301, so 256 doubles to
    // 512.
    size_t cap = (t->cap ? t->cap * 2 : 256);
    while (cap < t->n + n + 1) cap *= 2;
    char *p = (char *)realloc(t->p, cap);
    if (!p) {
      t->bad = true;
      return;
    }
    t->p = p;
    t->cap = cap;
  }
  memcpy(t->p + t->n, s, n);
  t->n += n;
  t->p[t->n] = 0;
}

void desk_puts(DeskText *t, const char *s) { desk_put(t, s, strlen(s)); }

void desk_put_value(DeskText *t, const char *s) {
  for (const char *c = s; *c; c++) {
    switch (*c) {
      case '\\': desk_puts(t, "\\\\"); break;
      case '\n': desk_puts(t, "\\n"); break;
      case '\r': desk_puts(t, "\\r"); break;
      case '\t': desk_puts(t, "\\t"); break;
      // Leading blanks of a value are dropped by readers, so only a first space needs the escape;
      // later ones stay plain.
      case ' ': desk_puts(t, c == s ? "\\s" : " "); break;
      default: desk_put(t, c, 1); break;
    }
  }
}

void desk_put_exec_arg(DeskText *t, const char *arg) {
  desk_puts(t, "\"");
  for (const char *c = arg; *c; c++) {
    if (*c == '"' || *c == '`' || *c == '$' || *c == '\\') desk_puts(t, "\\");
    // A single % starts a field code in an Exec line, so 50% is written as 50%%.
    if (*c == '%') desk_puts(t, "%");
    desk_put(t, c, 1);
  }
  desk_puts(t, "\"");
}

void desk_free(DeskText *t) {
  free(t->p);
  *t = DeskText{};
}

bool desk_fits(const char *s, i64 limit) {
  i64 n = s ? plat_utf16_units(s) : -1;
  return n >= 0 && n < limit;
}

bool desk_xdg_dir(const char *var, const char *fallback, char *out, size_t cap) {
  const char *v = getenv(var);
  int n;
  // A relative value is ignored as if the variable were unset.
  if (v && v[0] == '/') {
    n = snprintf(out, cap, "%s", v);
  } else {
    const char *home = getenv("HOME");
    if (!home || home[0] != '/') return false;
    n = snprintf(out, cap, "%s/%s", home, fallback);
  }
  return n > 0 && (size_t)n < cap;
}

bool desk_mkdir_p(const char *path) {
  plat_file_mkdir_p(path);
  return plat_dir_exists(path);
}

char *desk_read(const char *path, size_t *n) {
  u64 size = 0;
  char *text = posix_file_read_all(path, &size, 1);
  if (text) *n = (size_t)size;
  return text;
}

bool desk_write(const char *path, const char *data, size_t n, unsigned mode) {
  // A link (a managed dotfile, say) is followed so the file it points at is replaced, not the
  // link itself.
  char target[PATH_MAX];
  if (!realpath(path, target)) {
    if (errno != ENOENT || strlen(path) >= sizeof target) return false;
    strcpy(target, path);
  }
  // The mode is set after the replacement, so false can also mean that the new contents are in
  // place with another mode.
  return plat_file_write_atomic(target, data, n) && chmod(target, mode) == 0;
}
