// Desktop-entry files: building their text and writing them, shared by the shortcut and the
// URL-scheme handler.
#pragma once

#include "platform/plat_types.h"

// Growing text; any failed growth marks it bad and later appends do nothing.
struct DeskText {
  char *p;
  size_t n;
  size_t cap;
  bool bad;
};

void desk_put(DeskText *t, const char *s, size_t n);
void desk_puts(DeskText *t, const char *s);
// A value of a desktop entry's string key, with '\\', line ends, tabs and a leading blank escaped,
// so that it stays one value of one key.
void desk_put_value(DeskText *t, const char *s);
// One argument of an Exec command: quoted, with '"', '`', '$' and '\\' escaped inside the quotes
// and '%' doubled, so that a launcher passes it on as exactly one argument.
void desk_put_exec_arg(DeskText *t, const char *arg);
void desk_free(DeskText *t);

// True when s is UTF-8 that needs fewer than limit UTF-16 units.
bool desk_fits(const char *s, i64 limit);

// $var when it is an absolute path, else $HOME/fallback; false when neither is known or it does
// not fit.
bool desk_xdg_dir(const char *var, const char *fallback, char *out, size_t cap);
// Creates a folder and its missing parents.
bool desk_mkdir_p(const char *path);
// The whole file with a NUL after it (free with free()); NULL when it cannot be read.
char *desk_read(const char *path, size_t *n);
// Replaces the file through a temporary file renamed over it (a link is followed and its target
// replaced); the file gets the given mode.
bool desk_write(const char *path, const char *data, size_t n, unsigned mode);
