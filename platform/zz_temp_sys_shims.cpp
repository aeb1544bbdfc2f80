// Interim: the folder flush lives with the files-by-path code, which is not in this tree yet.
#include <fcntl.h>
#include <unistd.h>

#include "platform/plat_fs.h"

__attribute__((weak)) int plat_fs_sync_dir(const char *path) {
  int fd = path && path[0] ? open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (fd < 0) return 0;
  int ok = fsync(fd) == 0;
  close(fd);
  return ok;
}
