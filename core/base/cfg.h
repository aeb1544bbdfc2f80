// The settings store: environment first, then kzv.ini, then the settings table's default.
#pragma once

#include "platform/plat_types.h"

void cfg_init(void);
// The value of a setting by its full KZV_ name, or null when nothing sets it.
const char *cfg_get(const char *name);
// False only for the exact value "0".
int cfg_bool(const char *name);
// The game folder (initialises the store first when it is still unknown).
const char *cfg_game_dir(void);
