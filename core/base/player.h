// Player profiles: the first player's folder is the profile folder itself, further players
// are numbered folders under its "players" folder.
#pragma once

#include "platform/plat_types.h"

// Writes the active player's folder (chosen by KZV_PLAYER) into out and returns out.
const char *player_active_dir(const char *base, char *out, size_t cap);
