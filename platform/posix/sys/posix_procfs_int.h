// Reading the kernel's /proc and /sys files, which report a size of 0 and must be read to
// their end. Inside the platform layer only.
#pragma once

#include "platform/plat_types.h"

// Reads up to cap - 1 bytes and terminates them; the count read, or -1 when it cannot open.
long procfs_read(const char *path, char *buf, size_t cap);
