// What the function-entry hook (fnprof_hit) feeds. The diagnostics above the CPU bridge set these
// when they start; null entries cost one load each.
#pragma once

#include <atomic>

#include "platform/plat_types.h"

// Counts calls from the game's main module into the SDK (the import census).
extern std::atomic<void (*)(u64 addr, u64 lr)> fnprof_census;
// Follows watched functions (the sequence watch).
extern std::atomic<void (*)(u64 addr, u64 lr, u64 x0)> fnprof_watch;
