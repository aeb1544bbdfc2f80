// Standard error, written whole: a pipe or a terminal may take a long line in parts.
#include <errno.h>
#include <unistd.h>

#include "platform/plat_log.h"

int plat_stderr_write(const void *data, size_t n) {
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    ssize_t w = write(2, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;
    p += w;
    n -= (size_t)w;
  }
  return 1;
}
