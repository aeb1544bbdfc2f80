#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"

int plat_fs_sync_dir(const char *path) {
  if (!path || !path[0]) return 0;
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int ok = fsync(fd) == 0 ? 1 : 0;
  close(fd);
  return ok;
}
