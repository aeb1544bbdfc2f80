// File-system operations by path with result codes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/plat_fs.h"
#include "platform/posix/fs/posix_fs_int.h"

namespace {

int result(int rc) { return rc == 0 ? PLAT_FS_OK : fs_fail(errno); }

// The folder flush that failed after this thread's last rename, or 0.
thread_local int unflushed;

// The folder that holds path's entry ("." for a bare name); false when it does not fit.
bool parent_of(const char *path, char *out, size_t cap) {
  size_t n = strlen(path);
  while (n > 1 && path[n - 1] == '/') n--;
  while (n > 0 && path[n - 1] != '/') n--;
  while (n > 1 && path[n - 1] == '/') n--;
  const char *dir = n ? path : ".";
  if (!n) n = 1;
  if (n >= cap) return false;
  memcpy(out, dir, n);
  out[n] = 0;
  return true;
}

}  // namespace

int plat_fs_kind(const char *path) {
  struct stat st;
  if (!path || lstat(path, &st) != 0) return PLAT_FS_MISSING;
  if (S_ISLNK(st.st_mode)) return PLAT_FS_LINK;
  return S_ISDIR(st.st_mode) ? PLAT_FS_DIR : PLAT_FS_FILE;
}

int plat_fs_mkdir(const char *path) {
  if (int c = fs_bad_path(path)) return c;
  return result(mkdir(path, 0777));
}

int plat_fs_rmdir(const char *path) {
  if (int c = fs_bad_path(path)) return c;
  if (rmdir(path) == 0) return PLAT_FS_OK;
  // Some file systems answer a folder that still holds entries with EEXIST.
  return fs_fail(errno == EEXIST ? ENOTEMPTY : errno);
}

int plat_fs_unlink(const char *path) {
  if (int c = fs_bad_path(path)) return c;
  return result(unlink(path));
}

int plat_fs_rename(const char *from, const char *to, int durable) {
  unflushed = 0;
  if (int c = fs_bad_path(from)) return c;
  if (int c = fs_bad_path(to)) return c;
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return fs_fail(errno);
    // A file system without the no-replace rename: check, then rename. Another writer could
    // slip in between; no caller renames onto a name that others create.
    struct stat st;
    if (lstat(to, &st) == 0) return fs_fail(EEXIST);
    if (rename(from, to) != 0) return fs_fail(errno);
  }
  if (!durable) return PLAT_FS_OK;
  // The new name is in place from here on: a failure to flush must not tell the caller that the
  // old name still stands, or it would act on a state that is not on disk. It is kept for
  // plat_fs_last_unflushed instead.
  char a[PATH_MAX], b[PATH_MAX];
  errno = 0;
  if (!parent_of(to, a, sizeof a) || !parent_of(from, b, sizeof b)) {
    unflushed = ENAMETOOLONG;
  } else if (!plat_fs_sync_dir(a) || (strcmp(a, b) != 0 && !plat_fs_sync_dir(b))) {
    unflushed = errno ? errno : EIO;
  }
  return PLAT_FS_OK;
}

int plat_fs_last_unflushed(void) { return unflushed; }

int plat_fs_link(const char *existing, const char *path) {
  if (int c = fs_bad_path(existing)) return c;
  if (int c = fs_bad_path(path)) return c;
  return result(link(existing, path));
}

u32 plat_fs_links(const char *path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return 0;
  return st.st_nlink > UINT32_MAX ? UINT32_MAX : (u32)st.st_nlink;
}

void plat_fs_busy_reason(const char *dir, char *out, size_t cap) {
  if (out && cap) out[0] = 0;
}
