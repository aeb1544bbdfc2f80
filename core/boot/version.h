// The runtime's build tag and the game versions it has addresses for.
#pragma once

#include "core/boot/gamelib.h"

// The build tag that a game code library (kzvgame_tables' id, and the first 16 bytes of
// kzvgame.id) must carry to be used with this runtime.
#define RT_BUILD_TAG "a3c91e07d45b2f68"

// The file names in the game folder.
#define RT_GAME_LIBRARY "kzvgame.so"
#define RT_GAME_ID_FILE "kzvgame.id"

// Game versions the runtime knows: 1.0.0 and 1.8.0, in that order.
enum : int { RT_NVERSIONS = 2 };
extern const RtVersion rt_versions[RT_NVERSIONS];
// The row of a game version number, or null.
const RtVersion *rt_version_row(int number);
// The row of a game version number; fatal when the runtime has none.
const RtVersion *rt_version_for(int number);
// rt_game_present for a given game folder, once nothing is bound.
int rt_game_present_at(const char *dir);
