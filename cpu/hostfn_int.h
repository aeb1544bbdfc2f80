// Inside the host-function window: sealing with an explicit module list.
#pragma once

#include "cpu/dispatch.h"

// hostfn_seal with the given translated modules in place of the game code library's; tests and
// benchmarks use it to run their own small modules.
void hostfn_seal_modules(const RtModule *mods, int count);
