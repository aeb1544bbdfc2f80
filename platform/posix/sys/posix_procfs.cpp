#include "platform/posix/sys/posix_procfs_int.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

long procfs_read(const char *path, char *buf, size_t cap) {
  if (!buf || cap == 0) return -1;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t n = 0;
  while (n + 1 < cap) {
    ssize_t r = read(fd, buf + n, cap - 1 - n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += (size_t)r;
  }
  close(fd);
  buf[n] = 0;
  return (long)n;
}
