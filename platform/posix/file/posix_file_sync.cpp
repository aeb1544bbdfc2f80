/*
 * Flushes a folder's entries to disk with fsync on a short-lived descriptor, unless a hook is set,
 * which then answers before the path is checked.
 */
#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/file/posix_file_int.h"

std::atomic<PlatSyncDirFn> plat_file_sync_dir_hook{nullptr};

int plat_fs_sync_dir(const char *path) {
  if (PlatSyncDirFn hook = plat_file_sync_dir_hook.load(std::memory_order_relaxed)) return hook(path);
  if (!path || !path[0]) return 0;
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int ok = fsync(fd) == 0 ? 1 : 0;
  close(fd);
  return ok;
}
