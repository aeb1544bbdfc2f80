// The path rule of the game data mount: which paths name something inside it.
#pragma once

#include <cstring>

// The part of path after "<mount>:/" with further leading '/' dropped, pointing into path; NULL
// when mount is NULL or empty, the path does not start with the mount name, ':' and '/', or the
// rest is empty, holds a '\', or has an empty, "." or ".." component (one trailing '/' is
// allowed). Names are case-sensitive.
inline const char *romfs_path_rule(const char *mount, const char *path) {
  if (!mount || !*mount || !path) return nullptr;
  size_t m = strlen(mount);
  if (strncmp(path, mount, m) != 0 || path[m] != ':' || path[m + 1] != '/') return nullptr;
  const char *rest = path + m + 2;
  while (*rest == '/') ++rest;
  if (!*rest || strchr(rest, '\\')) return nullptr;
  for (const char *c = rest;;) {
    const char *e = strchr(c, '/');
    size_t len = e ? (size_t)(e - c) : strlen(c);
    if (len == 0) return e ? nullptr : rest;  // only the end after a '/' may be empty
    if ((len == 1 && c[0] == '.') || (len == 2 && c[0] == '.' && c[1] == '.')) return nullptr;
    if (!e) return rest;
    c = e + 1;
  }
}

// True when path is the root of the mount: "<mount>:" and one or more '/', nothing else.
inline bool romfs_path_is_root(const char *mount, const char *path) {
  if (!mount || !*mount || !path) return false;
  size_t m = strlen(mount);
  if (strncmp(path, mount, m) != 0 || path[m] != ':' || path[m + 1] != '/') return false;
  const char *rest = path + m + 2;
  while (*rest == '/') ++rest;
  return !*rest;
}
