// Private to the whole-file operations, the platform's other readers of whole files, and their
// tests.
#pragma once

#include <atomic>

#include "platform/plat_types.h"

// plat_file_read, and with empty_ok an empty file gives an empty text (size 0) instead of NULL:
// for files that may rightly be empty (desktop configuration). The same checks and causes.
char *posix_file_read_all(const char *path, u64 *size, int empty_ok);

// When set, stands in for every folder flush (plat_fs_sync_dir, also the one that follows the
// rename of an atomic replacement or of a durable plat_fs_rename): 1 when the folder was
// flushed, 0 with errno set when not. For tests, which set it while no other thread writes files.
typedef int (*PlatSyncDirFn)(const char *dir);
extern std::atomic<PlatSyncDirFn> plat_file_sync_dir_hook;
