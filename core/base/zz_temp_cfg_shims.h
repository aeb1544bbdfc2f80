// TEMPORARY. Declarations of platform and host services that other branches are writing
// (threads and once, folder listing and renames with result codes, wall-clock time, the world
// clock of frame pacing). The settings store and the player folders use them through this
// header until the real headers land; then this file and zz_temp_cfg_shims.cpp go away.
#pragma once

#include "platform/plat_types.h"

struct PlatMutex {
  void *word;
};
void plat_mutex_lock(PlatMutex *m);
void plat_mutex_unlock(PlatMutex *m);

struct PlatOnce {
  volatile i32 state;
};
void plat_once(PlatOnce *once, void (*fn)(void *), void *arg);

// Renames a file or folder without replacing an existing target; a PLAT_FS_ result code.
int plat_fs_rename(const char *from, const char *to, int durable);
// The operating-system error of the calling thread's last failed plat_fs_ operation.
int plat_fs_os_error(void);

// Wall-clock nanoseconds since 1970-01-01 UTC.
u64 plat_unix_time_ns(void);

// Microseconds of game-world time; negative while the world clock has not started.
i64 frame_step_world_us(void);
