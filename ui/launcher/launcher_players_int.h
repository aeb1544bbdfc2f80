// Inside the profiles page, for tests.
#pragma once

#include "core/base/player.h"

// Forgets the list, the fields and the once-per-process start requests.
void launcher_players_test_reset(void);
// The row the next game run plays as, null when there is none.
const Player *launcher_players_active(void);
// Whether the removal confirmation is open, and the id it would remove.
const char *launcher_players_removing(void);
