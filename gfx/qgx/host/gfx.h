// The graphics side's process-wide counters (and, as it grows, the back-end interface).
#pragma once

#include "platform/plat_types.h"

// Seven counters, changed by atomic additions, read by plain loads.
struct GfxStats {
  u64 frames;             // frames presented
  u64 qgx_calls;          // API entry-point calls, in steps of 1024 per thread
  u64 qgx_distinct;       // API entry points called at least once
  u64 unimplemented;      // calls that reached missing functionality
  u64 validation_errors;  // errors reported by the graphics driver's validation
  u64 shader_failures;    // shaders that failed to be prepared
  u64 draws_skipped;      // draws not executed
};

extern GfxStats gfx_counters;
// A copy of gfx_counters.
GfxStats gfx_stats(void);
