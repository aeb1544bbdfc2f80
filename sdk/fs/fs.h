// The game file systems as the rest of the runtime sees them.
#pragma once

#include "platform/plat_types.h"

// Waits until no save commit runs. When the last commit failed, it is tried again here (the save
// stays dirty until a commit succeeds). 1 when nothing committed by the game is left unwritten,
// 0 when the last commit failed: a process ending now would lose saved progress.
int fs_save_flush(void);
// True while the game is saving: a save file is open for writing, or the save changed less than
// 3 s ago and is not committed yet.
int fs_save_busy(void);
// The profile folder of the save store, before its first use.
void fs_host_set_profile(const char *dir);

// Builds the game data index and loads its overlays, once.
void fs_init(void);

// With the "fs" trace item on: "fs %8.3f %s %s" (seconds since the first traced call, what, the
// path or "(null)").
void fs_trace(const char *what, const char *path);
