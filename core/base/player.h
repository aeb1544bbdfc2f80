// Player profiles: the first player's folder is the profile folder itself, further players
// are numbered folders under its "players" folder.
#pragma once

#include "platform/plat_types.h"

enum {
  PLAYER_ID_CAP = 12,    // bytes of a player id ("1" to "999999") with its terminator
  PLAYER_NAME_CAP = 33,  // bytes of a cleaned nickname with its terminator
  PLAYER_NAME_CHARS = 10,
  PLAYERS_MAX = 16,      // the first player and 15 numbered ones
};

// One row of the player list.
struct Player {
  char id[PLAYER_ID_CAP];      // empty for the first player
  char name[PLAYER_NAME_CAP];  // the cleaned nickname
};

// "%s/players/%s" of base and id, or base itself for an empty or missing id. Returns out, or
// null when the path does not fit.
const char *player_dir(const char *base, const char *id, char *out, size_t cap);
// The nickname in a player folder's nickname.txt (its first line, cleaned), or "Player".
const char *player_name(const char *folder, char out[PLAYER_NAME_CAP]);
// The cleaned form of a nickname: leading blanks, broken UTF-8 and control characters dropped,
// at most 10 characters and 32 bytes, trailing blanks removed. May be empty.
const char *player_name_clean(const char *text, char out[PLAYER_NAME_CAP]);
// The first player, then the numbered players in ascending order; at most cap rows.
int players_list(const char *base, Player *out, int cap);
// Makes the next numbered player with the given nickname; 1 and its id, or 0.
int player_create(const char *base, const char *name, char *id_out, size_t cap);
// Writes a new nickname for a player (the first one for an empty id); 1 or 0.
int player_rename(const char *base, const char *id, const char *name);
// Moves a numbered player's folder to players/deleted; 1 or 0.
int player_remove(const char *base, const char *id);
// Writes the active player's folder (chosen by KZV_PLAYER) into out and returns out.
const char *player_active_dir(const char *base, char *out, size_t cap);
