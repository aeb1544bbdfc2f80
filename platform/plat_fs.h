// Files by handle and file-system operations with result codes.
#pragma once

#include "platform/plat_types.h"

enum {
  PLAT_FS_OK = 0,
  PLAT_FS_NOT_FOUND = 1,
  PLAT_FS_EXISTS = 2,
  PLAT_FS_NOT_EMPTY = 3,
  PLAT_FS_BUSY = 4,
  PLAT_FS_ERROR = 5,
};

// Flushes a folder's entries to disk; 1 on success, 0 when the folder could not be opened or
// flushed (callers that commit through renames must know when that did not happen).
int plat_fs_sync_dir(const char *path);
