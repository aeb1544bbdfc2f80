// Private to the whole-file writes and their tests.
#pragma once

#include <atomic>

// When set, stands in for the folder flush that follows the rename of an atomic replacement:
// 1 when the folder was flushed, 0 with errno set when not. For tests, which set it while no
// other thread writes files.
typedef int (*PlatSyncDirFn)(const char *dir);
extern std::atomic<PlatSyncDirFn> plat_file_sync_dir_hook;
