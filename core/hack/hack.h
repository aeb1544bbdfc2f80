// The optional hacks that edit what the game sees.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

// KZV_UNLOCK_ALL: edits the game's account save in place; the number of changes made (0 when
// the layout is unknown, which is logged).
int unlock_save(u8 *bytes, size_t n);
// Told of every game data file the game opens (movie skipping).
void skip_file_opened(const char *path);
