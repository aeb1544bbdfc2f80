// Descriptors that a library hands to us (a socket that delivers notifications, ...): waiting
// until they can be read, reading and closing them.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

// Waits up to ms (0: not at all) until one of the n descriptors can be read or has been hung up;
// ready[i] is set to 1 for those, else 0. The number ready (0 on time-out), -1 on failure.
[[nodiscard]] int plat_fd_wait(const int *fds, int n, int ms, int *ready);
// One read of at most cap bytes that does not block: the bytes read, 0 at the end (hung up),
// -1 when nothing waits, -2 on failure.
[[nodiscard]] long plat_fd_read(int fd, void *buf, size_t cap);
void plat_fd_close(int fd);
