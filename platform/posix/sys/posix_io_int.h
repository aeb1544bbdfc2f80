// The one place that loops over read(2) and write(2) until a whole buffer is moved: short
// counts and interruptions are the rule for pipes, /proc files and large writes, and every
// copy of such a loop had its own small differences. Inside the platform layer only.
// Both stay async-signal-safe (no lock, no allocation, no stdio): plat_stderr_write relies on it
// when a fault handler reports.
#pragma once

#include <sys/types.h>

#include "platform/plat_types.h"

// Reads until n bytes or the end of the file; at offset off (pread) when off >= 0, else at the
// file position. The bytes read; *err (may be NULL) is 0, or the error that stopped it early.
size_t posix_read_full(int fd, void *buf, size_t n, i64 off, int *err);
// Writes all n bytes, at offset off when off >= 0. The bytes written; *err (may be NULL) is 0
// when all were, else the error (ENOSPC when the system wrote nothing and said nothing).
size_t posix_write_full(int fd, const void *buf, size_t n, i64 off, int *err);
