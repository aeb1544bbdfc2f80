/*
 * Both loops count the bytes moved and resume from that count after a short transfer or a signal,
 * so the returned size is right even when an error stops them.
 */
#include "platform/posix/sys/posix_io_int.h"

#include <errno.h>
#include <unistd.h>

size_t posix_read_full(int fd, void *buf, size_t n, i64 off, int *err) {
  char *p = (char *)buf;
  size_t done = 0;
  int e = 0;
  while (done < n) {
    ssize_t r = off >= 0 ? pread(fd, p + done, n - done, (off_t)(off + (i64)done)) : read(fd, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) e = errno;
    // A return of 0 is the end of the file and leaves e at 0, so a short count alone is no
    // failure.
    if (r <= 0) break;
    done += (size_t)r;
  }
  if (err) *err = e;
  return done;
}

size_t posix_write_full(int fd, const void *buf, size_t n, i64 off, int *err) {
  const char *p = (const char *)buf;
  size_t done = 0;
  int e = 0;
  while (done < n) {
    ssize_t w = off >= 0 ? pwrite(fd, p + done, n - done, (off_t)(off + (i64)done)) : write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      e = w < 0 ? errno : ENOSPC;
      break;
    }
    done += (size_t)w;
  }
  if (err) *err = e;
  return done;
}
