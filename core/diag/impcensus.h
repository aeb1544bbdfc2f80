// The import census: how often the game's main module calls each SDK function, written to a
// table at exit (KZV_IMPORT_CENSUS).
#pragma once

#include "platform/plat_types.h"

// Starts counting when KZV_IMPORT_CENSUS names a file; after the modules are loaded.
void impcensus_init(void);
// One function entry: counted when the target lies outside main and the return address inside.
void impcensus_hit(u64 addr, u64 lr);
// Writes the table (once per process).
void impcensus_write(void);
