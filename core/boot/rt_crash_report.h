// The report written when the host process faults, and the map from translated host code back
// to the guest function it came from.
#pragma once

#include "platform/platform.h"

struct FnRev {
  uintptr_t host;  // start of a translated function's host code
  u64 guest;       // its guest address
};

// What the process is in the middle of, for the report ("loading the game code library ..."), or
// null; the text must stay valid while it is set.
void crash_context_set(const char *what);

// Never returns: writes the report and exits with 71.
[[noreturn]] void crash_handler(const PlatCrash *c);

// Installs the reverse map: the pairs are sorted here, so the crash path only searches.
// code_lo/code_hi bound the game code library's code; addresses outside are never mapped.
// Called once the game's modules are linked, before any guest code runs.
void fn_rev_set(FnRev *pairs, size_t n, uintptr_t code_lo, uintptr_t code_hi);

// Builds the reverse map from the linked modules of the game code library. Called by the loader
// once linking is done, so the crash path never allocates or sorts.
void crash_map_build(void);

// The guest address of the translated function whose host code starts at or below addr, or 0.
u64 lifted_function(uintptr_t addr);
