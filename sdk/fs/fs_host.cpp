// The mount table, game paths resolved to host paths, result codes and folder listings.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "sdk/fs/fs_int.h"
#include "sdk/fs/romfs.h"

// Turns game paths of the form "name:/rest" into host paths through a fixed table of mounts, and
// gathers host folder listings into growable arrays. mount_add fills a free row; host_path_kind
// copies a row's kind and root out under the shared lock, then checks and joins the path with no
// lock held. The same fs_lock also guards the file, directory and cache-list handle tables of the
// overrides.
PlatMutex fs_lock;
Mount mounts[FS_MOUNTS];

u32 fs_result(int plat_code) {
  switch (plat_code) {
    case PLAT_FS_OK: return FS_OK;
    case PLAT_FS_NOT_FOUND: return FS_NOT_FOUND;
    case PLAT_FS_EXISTS: return FS_EXISTS;
    case PLAT_FS_NOT_EMPTY: return FS_NOT_EMPTY;
    default: return FS_INVALID;
  }
}

u32 mount_add(const char *name, int kind, const char *root) {
  if (!name || !*name || strlen(name) >= 32 || strchr(name, ':') || strchr(name, '/')) return FS_INVALID;
  char probe[40];
  snprintf(probe, sizeof probe, "%s:", name);
  // romfs is asked about paths, not bare names, so the colon is added first.
  if (romfs_owns(probe)) return FS_EXISTS;
  plat_mutex_lock(&fs_lock);
  int free_row = -1;
  for (int i = 0; i < FS_MOUNTS; i++) {
    if (mounts[i].kind == M_FREE) {
      // The first free row is only remembered: the scan goes on, as the same name may sit in a
      // later row.
      if (free_row < 0) free_row = i;
    } else if (strcmp(mounts[i].name, name) == 0) {
      plat_mutex_unlock(&fs_lock);
      return FS_EXISTS;
    }
  }
  if (free_row < 0) {
    plat_mutex_unlock(&fs_lock);
    rt_fatal("fs mount table full");
  }
  Mount *m = &mounts[free_row];
  m->kind = kind;
  snprintf(m->name, sizeof m->name, "%s", name);
  snprintf(m->root, sizeof m->root, "%s", root);
  plat_mutex_unlock(&fs_lock);
  rt_log("fs mount %s: -> %s", name, root);
  return FS_OK;
}

namespace {

bool bad_char(unsigned char c) {
  return c < 0x20 || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
         c == '|';
}

// Every component after "name:/" must be a plain name; a trailing '/' is allowed.
bool components_ok(const char *p) {
  while (*p) {
    const char *e = strchr(p, '/');
    size_t n = e ? (size_t)(e - p) : strlen(p);
    if (n == 0) return false;
    if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
    // Windows drops trailing dots and spaces from a name, so "a." would reach the file "a".
    if (p[n - 1] == ' ' || p[n - 1] == '.') return false;
    for (size_t i = 0; i < n; i++)
      if (bad_char((unsigned char)p[i])) return false;
    if (!e) break;
    p = e + 1;
  }
  return true;
}

}  // namespace

u32 host_path_kind(const char *path, char *out, int *kind) {
  if (!path) return FS_BAD_PATH;
  const char *colon = strchr(path, ':');
  if (!colon || colon[1] != '/') return FS_BAD_PATH;
  size_t nlen = (size_t)(colon - path);
  char root[1024];
  int k = M_FREE;
  plat_mutex_lock_shared(&fs_lock);
  for (int i = 0; i < FS_MOUNTS; i++) {
    if (mounts[i].kind != M_FREE && strlen(mounts[i].name) == nlen && memcmp(mounts[i].name, path, nlen) == 0) {
      k = mounts[i].kind;
      memcpy(root, mounts[i].root, sizeof root);
      break;
    }
  }
  plat_mutex_unlock_shared(&fs_lock);
  if (k == M_FREE) return FS_NOT_FOUND;
  if (!components_ok(colon + 2)) return FS_BAD_PATH;
  int n = snprintf(out, FS_PATH, "%s%s", root, colon + 1);
  // snprintf returns the length it needed, so FS_PATH or more means the path was cut.
  if (n < 0 || (size_t)n >= FS_PATH) return FS_BAD_PATH;
  size_t rl = strlen(root);
  while ((size_t)n > rl + 1 && out[n - 1] == '/') out[--n] = 0;
  // For "save:/" with the root "/p/save", out is "/p/save/": n is 8 and rl 7, so the slash at
  // index 7 goes and the bare root is left.
  if ((size_t)n == rl + 1) out[rl] = 0;  // the mount's root itself
  if (kind) *kind = k;
  return FS_OK;
}

u32 save_change_path(const char *path, char *out, int *kind) {
  // A local kind lets the read-only check work when the caller passes no kind.
  int k = M_FREE;
  u32 r = host_path_kind(path, out, &k);
  if (r) return r;
  if (k == M_SAVE_RO) return FS_READ_ONLY;
  if (kind) *kind = k;
  return FS_OK;
}

void listing_add(Listing *l, const char *name, int kind, u64 size) {
  if (l->n == l->cap) {
    int cap = l->cap ? l->cap * 2 : 16;
    Listed *e = static_cast<Listed *>(realloc(l->e, sizeof(Listed) * (size_t)cap));
    if (!e) rt_fatal("fs: %s", "directory listing");
    l->e = e;
    l->cap = cap;
  }
  // The listing owns its copy of each name; listing_free releases it.
  char *copy = strdup(name);
  if (!copy) rt_fatal("fs: %s", "directory listing");
  l->e[l->n++] = Listed{copy, kind, size};
}

void listing_free(Listing *l) {
  for (int i = 0; i < l->n; i++) free(l->e[i].name);
  free(l->e);
  *l = Listing{};
}

namespace {
int add_host_entry(const char *name, int kind, u64 size, void *ctx) {
  // A link gets its own kind, so readers that test for 1 don't take it for a folder.
  int k = kind == PLAT_FS_DIR ? 1 : kind == PLAT_FS_LINK ? 2 : 0;
  listing_add(static_cast<Listing *>(ctx), name, k, size);
  return 1;
}
}  // namespace

int listing_host(const char *dir, Listing *l) { return plat_fs_list(dir, add_host_entry, l); }
