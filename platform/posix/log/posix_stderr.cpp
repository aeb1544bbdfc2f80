// Standard error, written whole: a pipe or a terminal may take a long line in parts.
#include "platform/plat_log.h"
#include "platform/posix/sys/posix_io_int.h"

int plat_stderr_write(const void *data, size_t n) { return posix_write_full(2, data, n, -1, nullptr) == n; }
