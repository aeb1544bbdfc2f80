// Result codes from system errors, and the per-thread last error.
#include <cerrno>

#include "platform/plat_fs.h"
#include "platform/posix/fs/posix_fs_int.h"
#include "platform/posix/sys/posix_sys_int.h"

namespace {

// Only fs_fail writes this, so a later success leaves the old error in place: read it right after
// a failure.
thread_local int fs_last_error;

}  // namespace

int fs_code(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return PLAT_FS_NOT_FOUND;
    case EEXIST:
      return PLAT_FS_EXISTS;
    case ENOTEMPTY:
      return PLAT_FS_NOT_EMPTY;
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
    case EISDIR:
      return PLAT_FS_BUSY;
    default:
      return PLAT_FS_ERROR;
  }
}

int fs_fail(int err) {
  fs_last_error = err;
  return fs_code(err);
}

// NULL becomes PLAT_FS_ERROR through EINVAL, an empty path PLAT_FS_NOT_FOUND through ENOENT, and
// bad UTF-8 PLAT_FS_ERROR, since fs_code has no case for EILSEQ.
int fs_bad_path(const char *path) {
  if (!path) return fs_fail(EINVAL);
  if (!path[0]) return fs_fail(ENOENT);
  if (plat_utf16_units(path) < 0) return fs_fail(EILSEQ);
  return 0;
}

int plat_fs_os_error(void) { return fs_last_error; }
