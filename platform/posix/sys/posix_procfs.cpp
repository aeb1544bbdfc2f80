/*
 * Drains a file into the caller's buffer as terminated text; a read error only shortens the result
 * and is not reported.
 */
#include "platform/posix/sys/posix_procfs_int.h"

#include "platform/posix/sys/posix_io_int.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

long procfs_read(const char *path, char *buf, size_t cap) {
  if (!buf || cap == 0) return -1;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t n = posix_read_full(fd, buf, cap - 1, -1, nullptr);
  close(fd);
  buf[n] = 0;
  return (long)n;
}
