// The launcher's profiles page: the player profiles listed, renamed, chosen for the next game
// run (KZV_PLAYER), made and removed, all through the profile store.
#pragma once

#include <cstddef>

void launcher_players_set_base(const char *base);
// The active profile's folder, "" without a base.
void launcher_player_dir(char *out, size_t cap);
// The active profile's name, "Player" when there is none.
const char *launcher_player_name(void);
// The page body, leaving `bottom` pixels free for the back row.
void launcher_players_page(float scale, float bottom);
