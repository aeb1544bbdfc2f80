// Folder listings with each entry's kind and size.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/plat_fs.h"
#include "platform/posix/fs/posix_fs_int.h"
#include "platform/posix/sys/posix_sys_int.h"

int plat_fs_list(const char *dir, PlatFsListFn fn, void *ctx) {
  if (int c = fs_bad_path(dir)) return c;
  DIR *d = opendir(dir);
  if (!d) return fs_fail(errno);
  while (struct dirent *e = readdir(d)) {
    const char *name = e->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    if (plat_utf16_units(name) < 0) continue;  // not a UTF-8 name: no caller could use it
    struct stat st;
    if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    int kind = S_ISLNK(st.st_mode) ? PLAT_FS_LINK : S_ISDIR(st.st_mode) ? PLAT_FS_DIR : PLAT_FS_FILE;
    u64 size = kind == PLAT_FS_FILE ? (u64)st.st_size : 0;
    if (!fn(name, kind, size, ctx)) break;
  }
  closedir(d);
  return PLAT_FS_OK;
}
