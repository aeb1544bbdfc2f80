// The graphics driver's set-up as the game gave it: allocators and work memory. Nothing in the
// runtime calls the recorded callbacks; the services self-test reads the record.
#pragma once

#include "platform/plat_types.h"

struct OvNvAllocator {
  u64 alloc, free, realloc;  // guest addresses of the game's callbacks
  u64 user;                  // the game's user pointer for them
};

struct OvNvState {
  OvNvAllocator graphics;
  OvNvAllocator devtools;
  u64 memory;       // guest address of the driver work memory
  u64 memory_size;
  int initialized;  // nv::InitializeGraphics was called
};

// The record (a copy taken under its lock, so that it is consistent).
OvNvState ov_nv_state(void);
