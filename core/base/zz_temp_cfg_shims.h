// TEMPORARY. Declarations of services that other branches are writing (the mutex and once,
// the world clock of frame pacing). The settings store and the player folders use them through this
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

// Microseconds of game-world time; negative while the world clock has not started.
i64 frame_step_world_us(void);
