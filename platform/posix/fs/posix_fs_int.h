// What the file operations with result codes share.
#pragma once

#include "platform/plat_types.h"

// Keeps err as the calling thread's last error and returns its result code.
int fs_fail(int err);
// The result code of a system error number.
int fs_code(int err);
// 0 for a usable path; otherwise the result code of a missing (NULL or empty) or non-UTF-8 path,
// with the error kept as for fs_fail.
int fs_bad_path(const char *path);
