// Rumble of a player's pad; the trigger motors follow the high-frequency motor when asked to.
#include <SDL3/SDL.h>

#include "input/input_players_int.h"

int input_rumble(int player, uint16_t low, uint16_t high, uint32_t ms) {
  int triggers = players_rumble_triggers();
  if (player >= INPUT_MAX_PLAYERS) return 0;
  int r = 0;
  plat_mutex_lock(&input_lock);
  const PlayerPad &p = player < 1 ? players.main : players.extra[player];
  if (players.state == 1 && p.pad && p.rumble) {
    r = SDL_RumbleGamepad(p.pad, low, high, ms) ? 1 : 0;
    if (triggers) SDL_RumbleGamepadTriggers(p.pad, high, high, ms);
  }
  plat_mutex_unlock(&input_lock);
  return r;
}
