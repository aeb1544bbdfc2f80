// The preset reader's and writer's shared state.
#pragma once

#include "gfx/present/dlss/sl_preset_int.h"
#include "platform/plat_thread.h"

// Serialises the reader and the writer with the driver; always taken exclusively.
extern PlatMutex g_drs_lock;

struct SlPresetState {
  bool tried GUARDED_BY(g_drs_lock);
  bool ok GUARDED_BY(g_drs_lock);
  const DrsOps *ops GUARDED_BY(g_drs_lock);
  int cache GUARDED_BY(g_drs_lock);  // -2 a read is due, -1 failed or under way, else the preset
  int own GUARDED_BY(g_drs_lock);
  int frames_override GUARDED_BY(g_drs_lock);
  // What a reader that finds the lock taken returns; written under the lock, read atomically.
  int last, own_seen, frames_override_seen;
};
extern SlPresetState g_preset;

// Loads the driver-settings table once; the caller holds g_drs_lock.
bool drs_load(void) REQUIRES(g_drs_lock);
